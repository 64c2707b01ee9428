// x_close_window [--destroy] WINDOW: closes a window on $DISPLAY as a window
// manager does, by asking its owner (WM_DELETE_WINDOW), for the window tests'
// scripts; with --destroy, destroys it from this other client instead.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/x_close_request.h"

int main(int argc, char* argv[]) {
    const bool destroy = argc == 3 && std::string(argv[1]) == "--destroy";
    const char* id = argc == 2 ? argv[1] : destroy ? argv[2] : "";
    char* end = nullptr;
    const unsigned long window = std::strtoul(id, &end, 0);
    if ((argc != 2 && !destroy) || end == id || *end != '\0') {
        std::fprintf(stderr, "usage: x_close_window [--destroy] WINDOW-ID\n");
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "x_close_window: DISPLAY is not set\n");
        return 1;
    }
    std::string error;
    if (!(destroy ? support::destroy_window(display, window, &error)
                  : support::send_close_request(display, window, &error))) {
        std::fprintf(stderr, "x_close_window: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
