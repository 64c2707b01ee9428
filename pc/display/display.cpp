// What every display shares: the choice of the back end and the window's title.
#include "pc/display/display.h"

#include <cmath>
#include <cstdio>

#include "pc/display/sdl_window.h"
#include "pc/display/terminal_screen.h"

namespace pc {

// Puts the back ends to try in order, builds the one picked, and words the status that goes with
// the picture. Both status texts are built from one WindowStatus and share rate_text, so a rate
// reads the same in either. Nothing here keeps state between calls, and make_display leaves
// calling open() to its caller.
const char* display_name(DisplayKind kind) {
    switch (kind) {
        case DisplayKind::window: return "window";
        case DisplayKind::terminal: return "terminal";
        case DisplayKind::headless: break;
    }
    return "headless";
}

// The list is never empty, and the order matters: a caller walks it from the front until one
// opens. An explicit window or headless request has no fallback.
std::vector<DisplayKind> display_choices(std::optional<DisplayKind> asked, bool display_named,
                                         bool stdout_terminal) {
    if (asked == DisplayKind::terminal) return {DisplayKind::terminal, DisplayKind::headless};
    if (asked) return {*asked};
    std::vector<DisplayKind> choices;
    if (display_named) choices.push_back(DisplayKind::window);
    if (stdout_terminal) choices.push_back(DisplayKind::terminal);
    choices.push_back(DisplayKind::headless);
    return choices;
}

// Only the chosen branch runs, so `hooks` is moved from once. A kind outside the enum ends up
// headless.
std::unique_ptr<Display> make_display(DisplayKind kind, const GraphicsKit& kit, KeyQueue& keys,
                                      WindowHooks hooks, int scale) {
    switch (kind) {
        case DisplayKind::window: return make_sdl_window(kit, keys, std::move(hooks), scale);
        case DisplayKind::terminal: return make_terminal_screen(kit, std::move(hooks));
        case DisplayKind::headless: break;
    }
    return make_headless_display(std::move(hooks));
}

std::string rate_text(double bytes_per_second) {
    const double rate =
        std::isfinite(bytes_per_second) && bytes_per_second > 0 ? bytes_per_second : 0.0;
    char text[32];
    // The limits sit where rounding would add a digit: 999.5 would print as "1000 B/s", so it
    // becomes "1.0 kB/s", and 999950 becomes "1.0 MB/s" instead of "1000.0 kB/s".
    if (rate < 999.5)
        std::snprintf(text, sizeof text, "%.0f B/s", rate);
    else if (rate < 999'950)
        std::snprintf(text, sizeof text, "%.1f kB/s", rate / 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f MB/s", rate / 1e6);
    return text;
}

std::string window_title(const WindowStatus& status, std::size_t width) {
    std::string tail = " - ";
    if (status.port_baud > 0) tail += std::to_string(status.port_baud) + " baud port; ";
    tail += std::string(status.sent_by_device ? "the device" : "the source") + " sends " +
            rate_text(status.bytes_per_second) + ", " + std::to_string(status.line_errors) +
            (status.line_errors == 1 ? " line error" : " line errors");
    if (status.health_failed) tail += " - source health: failed";
    const std::string program = status.program.empty() ? std::string("graphics") : status.program;
    std::string source = status.source.empty() ? std::string() : " - " + status.source;
    const std::size_t fixed = program.size() + tail.size();
    if (fixed + source.size() > width) {
        constexpr std::size_t kShortest = 8;  // " - COM1:", at least, and the cut
        // The test comes before the unsigned subtraction, which therefore cannot wrap. With fixed
        // 60 and width 80, 17 characters and the dots fill the width exactly. Program and tail are
        // never cut, so they alone may exceed it.
        source = fixed + kShortest + 3 <= width ? source.substr(0, width - fixed - 3) + "..." : "";
    }
    return program + source + tail;
}

std::string status_line(const WindowStatus& status) {
    // Fractions of a second are dropped; a negative or non-finite time counts as 0.
    const long long whole = std::isfinite(status.run_seconds) && status.run_seconds > 0
                                ? static_cast<long long>(status.run_seconds)
                                : 0;
    char time[32];
    // Hours are not wrapped into days: 3725 seconds gives 1:02:05.
    std::snprintf(time, sizeof time, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
    std::string line = status.program.empty() ? std::string("graphics") : status.program;
    line += std::string(" ") + time;
    // Only what precedes the first colon is kept, or the whole source without one; the colon is
    // added back below.
    const auto colon = status.source.find(':');
    const std::string port =
        colon == std::string::npos ? status.source : status.source.substr(0, colon);
    if (!port.empty()) line += " - " + port + ":";
    line += " " + std::to_string(status.received) +
            (status.received == 1 ? " byte, " : " bytes, ") + rate_text(status.bytes_per_second) +
            ", " + std::to_string(status.line_errors) +
            (status.line_errors == 1 ? " line error" : " line errors") +
            (status.health_failed ? ", source health: failed" : ", no health alarm");
    return line;
}

}  // namespace pc
