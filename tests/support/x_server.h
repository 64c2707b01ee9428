// The one way tests get an X server of their own: an Xvfb on a display
// number it picks itself (-displayfd, so no number is guessed and none is
// taken from another test), ended by its process id and never outliving the
// thread that started it; and a window's screenshot as a PNG file. The C++
// window tests use it directly, the shell tests through tests/window/x_server
// (xvfb_lib.bash).
#pragma once

#include <sys/types.h>

#include <string>

namespace support {

class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // A screen of width x height at 24 bits. Empty on success, else why the
    // server did not come up. DISPLAY points at the server while it lives.
    std::string start(int width, int height);
    // Ends the server (SIGTERM, SIGKILL after 5 s) and unsets DISPLAY.
    void stop();
    const std::string& display() const { return display_; }  // ":N", empty when down
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Writes the window's contents on $DISPLAY, as they are on the screen, to
// `path` as a PNG. false and *error saying why when that fails.
bool x_screenshot(unsigned long window, const std::string& path, std::string* error);

}  // namespace support
