// What every display shares: the choice of the back end and the window's title.
#include "pc/display/display.h"

#include <cmath>
#include <cstdio>

#include "pc/display/sdl_window.h"
#include "pc/display/terminal_screen.h"

namespace pc {

const char* display_name(DisplayKind kind) {
    switch (kind) {
        case DisplayKind::window: return "window";
        case DisplayKind::terminal: return "terminal";
        case DisplayKind::headless: break;
    }
    return "headless";
}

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

std::unique_ptr<Display> make_display(DisplayKind kind, const GraphicsKit& kit, KeyQueue& keys,
                                      WindowHooks hooks, int scale) {
    switch (kind) {
        case DisplayKind::window: return make_sdl_window(kit, keys, std::move(hooks), scale);
        case DisplayKind::terminal: return make_terminal_screen(kit, std::move(hooks));
        case DisplayKind::headless: break;
    }
    return make_headless_display(std::move(hooks));
}

std::string window_title(const WindowStatus& status) {
    const double rate = std::isfinite(status.bytes_per_second) && status.bytes_per_second > 0
                            ? status.bytes_per_second
                            : 0.0;
    std::string health = std::to_string(std::llround(rate)) + " B/s, " +
                         std::to_string(status.line_errors) +
                         (status.line_errors == 1 ? " line error" : " line errors");
    std::string title = status.program.empty() ? std::string("graphics") : status.program;
    if (!status.source.empty()) title += " - " + status.source;
    title += " - " + health;
    if (status.health_failed) title += " - source health: failed";
    return title;
}

std::string status_line(const WindowStatus& status) {
    const double rate = std::isfinite(status.bytes_per_second) && status.bytes_per_second > 0
                            ? status.bytes_per_second
                            : 0.0;
    const long long whole = std::isfinite(status.run_seconds) && status.run_seconds > 0
                                ? static_cast<long long>(status.run_seconds)
                                : 0;
    char time[32];
    std::snprintf(time, sizeof time, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
    std::string line = status.program.empty() ? std::string("graphics") : status.program;
    line += std::string(" ") + time;
    const auto colon = status.source.find(':');
    const std::string port =
        colon == std::string::npos ? status.source : status.source.substr(0, colon);
    if (!port.empty()) line += " - " + port + ":";
    line += " " + std::to_string(status.received) +
            (status.received == 1 ? " byte, " : " bytes, ") + std::to_string(std::llround(rate)) +
            " B/s, " + std::to_string(status.line_errors) +
            (status.line_errors == 1 ? " line error" : " line errors") +
            (status.health_failed ? ", source health: failed" : ", no health alarm");
    return line;
}

}  // namespace pc
