// The window manager's close request, sent through libX11 loaded at run time.
#include "support/x_close_request.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstring>

namespace support {

// Opens a connection of its own to the display for this one event and closes it again, so no X
// state is kept between calls. The function pointer types below repeat Xlib's prototypes by hand,
// since dlsym gives only an untyped address.
bool send_close_request(const std::string& display, unsigned long window, std::string* error) {
    // Loaded at run time so that nothing linking the test helpers needs an
    // X11 link of its own.
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) {
        *error = std::string("cannot load libX11: ") + ::dlerror();
        return false;
    }
    auto open_display = reinterpret_cast<::Display* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
    auto intern_atom =
        reinterpret_cast<Atom (*)(::Display*, const char*, int)>(::dlsym(x11, "XInternAtom"));
    auto send_event = reinterpret_cast<int (*)(::Display*, Window, int, long, XEvent*)>(
        ::dlsym(x11, "XSendEvent"));
    auto sync = reinterpret_cast<int (*)(::Display*, int)>(::dlsym(x11, "XSync"));
    auto close_display = reinterpret_cast<int (*)(::Display*)>(::dlsym(x11, "XCloseDisplay"));
    bool sent = false;
    // One missing symbol is enough to give up before connecting, so no null pointer is ever
    // called.
    if (open_display && intern_atom && send_event && sync && close_display) {
        if (::Display* x = open_display(display.c_str())) {
            XEvent event;
            // Zeroed first, so the members of the union not set below go out as zeros.
            std::memset(&event, 0, sizeof event);
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            // The last argument, 0, is only_if_exists: the atom is created if the server has none
            // yet, rather than coming back as None.
            event.xclient.message_type = intern_atom(x, "WM_PROTOCOLS", 0);
            // Format 32 means the data is read as the longs of data.l, whatever the size of a
            // long.
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(intern_atom(x, "WM_DELETE_WINDOW", 0));
            event.xclient.data.l[1] = CurrentTime;
            // With an empty event mask the server delivers the event to the client that created
            // the window. A nonzero result tells that the event was encoded for sending, not that
            // the client acted on it.
            sent = send_event(x, window, 0, NoEventMask, &event) != 0;
            sync(x, 0);
            close_display(x);
        } else {
            *error = "cannot connect to X display " + display;
        }
    } else {
        *error = "libX11 lacks the calls needed";
    }
    ::dlclose(x11);
    // Fills in a reason only where no branch above has given a more exact one.
    if (!sent && error->empty()) *error = "XSendEvent failed";
    return sent;
}

bool destroy_window(const std::string& display, unsigned long window, std::string* error) {
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) {
        *error = std::string("cannot load libX11: ") + ::dlerror();
        return false;
    }
    auto open_display = reinterpret_cast<::Display* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
    auto destroy = reinterpret_cast<int (*)(::Display*, Window)>(::dlsym(x11, "XDestroyWindow"));
    auto sync = reinterpret_cast<int (*)(::Display*, int)>(::dlsym(x11, "XSync"));
    auto close_display = reinterpret_cast<int (*)(::Display*)>(::dlsym(x11, "XCloseDisplay"));
    bool done = false;
    if (open_display && destroy && sync && close_display) {
        if (::Display* x = open_display(display.c_str())) {
            destroy(x, window);
            // XDestroyWindow has no reply and may still sit in the output buffer; XSync flushes it
            // and waits until the server has processed it, so the request has been handled before
            // this returns.
            sync(x, 0);
            done = true;
            close_display(x);
        } else {
            *error = "cannot connect to X display " + display;
        }
    } else {
        *error = "libX11 lacks the calls needed";
    }
    ::dlclose(x11);
    return done;
}

}  // namespace support
