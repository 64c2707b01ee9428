// Test helpers for the window back end: a private virtual X server (the
// tests' one harness, support/x_server.h), its windows found and shot as
// pictures (support/png_image.h), and the close request a window manager
// would send. Outside tools run through support/run_process.h.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/png_image.h"
#include "support/x_close_request.h"
#include "support/x_server.h"

namespace display_test {

using namespace std::chrono_literals;

bool on_path(const std::string& program);

// An Xvfb on a display number it picks itself; DISPLAY points at it while it
// lives.
using VirtualScreen = support::XServer;

// The window whose title matches the regular expression, waiting for it up
// to the deadline.
std::optional<unsigned long> find_window(const std::string& title_regex,
                                         std::chrono::milliseconds deadline = 5s);

// The window's contents as they are on the screen.
std::optional<support::Image> screenshot(unsigned long window, std::string* error);

// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
using support::send_close_request;

// Keeps every shared library now loaded in memory until the process ends,
// so that leak reports about system libraries (which the window loads and
// unloads again) name the library and can be told apart from our own.
void keep_loaded_libraries();

}  // namespace display_test
