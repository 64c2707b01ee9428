// x_close_window WINDOW: closes a window on $DISPLAY as a window manager
// does, by asking its owner (WM_DELETE_WINDOW), for the window tests' scripts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/x_close_request.h"

int main(int argc, char* argv[]) {
    char* end = nullptr;
    const unsigned long window = argc == 2 ? std::strtoul(argv[1], &end, 0) : 0;
    if (argc != 2 || end == argv[1] || *end != '\0') {
        std::fprintf(stderr, "usage: x_close_window WINDOW-ID\n");
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "x_close_window: DISPLAY is not set\n");
        return 1;
    }
    std::string error;
    if (!support::send_close_request(display, window, &error)) {
        std::fprintf(stderr, "x_close_window: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
