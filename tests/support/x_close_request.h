// The close request a window manager sends when the user closes a window
// (a WM_DELETE_WINDOW client message), for tests of how a program ends then.
#pragma once

#include <string>

namespace support {

// Sends the request to `window` on X display `display` (e.g. ":3"). False and
// *error saying why when libX11 cannot be loaded, the display cannot be
// reached or the event cannot be sent. The window is left to its owner: a
// window that ignores the request stays.
bool send_close_request(const std::string& display, unsigned long window, std::string* error);

// Destroys `window` from another client, as a program that owns no part of it
// can (XDestroyWindow): its owner learns of it only by its next request on it.
bool destroy_window(const std::string& display, unsigned long window, std::string* error);

}  // namespace support
