// Test helpers for the window back end: a private virtual X server (the
// tests' one harness, support/x_server.h), outside tools run with a deadline,
// screenshots read back as RGB pixels, and the close request a window
// manager would send.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/x_close_request.h"
#include "support/x_server.h"

namespace display_test {

using namespace std::chrono_literals;

struct CommandResult {
    bool ran = false;        // started and ended by itself before the deadline
    int exit_code = -1;
    std::string out;         // standard output
};

// Runs argv[0] from PATH with argv; the child is killed at the deadline.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds deadline = 10s);

bool on_path(const std::string& program);

// An Xvfb on a display number it picks itself; DISPLAY points at it while it
// lives.
using VirtualScreen = support::XServer;

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row
    std::uint32_t at(int x, int y) const { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// Reads an 8- or 16-bit PNG of any colour type as 0xRRGGBB, no colour
// management. Empty optional and *error on failure.
std::optional<RgbImage> read_png(const std::string& path, std::string* error);

// The window whose title matches the regular expression, waiting for it up
// to the deadline.
std::optional<unsigned long> find_window(const std::string& title_regex, std::chrono::milliseconds deadline = 5s);

// The window's contents as they are on the screen.
std::optional<RgbImage> screenshot(unsigned long window, std::string* error);

// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
using support::send_close_request;

// Keeps every shared library now loaded in memory until the process ends,
// so that leak reports about system libraries (which the window loads and
// unloads again) name the library and can be told apart from our own.
void keep_loaded_libraries();

}  // namespace display_test
