// What every display shares: the choice of the back end and the window's title.
#include "pc/display/display.h"

#include <cmath>

#include "pc/display/sdl_window.h"

namespace pc {

// A headless run uses none of kit, keys, hooks and scale, so its hooks are dropped without being
// called; only the window takes them over.
std::unique_ptr<Display> make_display(bool headless, const GraphicsKit& kit, KeyQueue& keys,
                                      WindowHooks hooks, int scale) {
    if (headless) return make_headless_display();
    return make_sdl_window(kit, keys, std::move(hooks), scale);
}

std::string window_title(const WindowStatus& status) {
    // NaN and infinity have no meaningful std::llround result, so they show as 0, as do negative
    // rates; 959.6 shows as 960 B/s.
    const double rate = std::isfinite(status.bytes_per_second) && status.bytes_per_second > 0
                            ? status.bytes_per_second
                            : 0.0;
    std::string health = std::to_string(std::llround(rate)) + " B/s, " +
                         std::to_string(status.line_errors) +
                         (status.line_errors == 1 ? " line error" : " line errors");
    // An empty source drops out together with its separator, so a default WindowStatus gives
    // "graphics - 0 B/s, 0 line errors".
    std::string title = status.program.empty() ? std::string("graphics") : status.program;
    if (!status.source.empty()) title += " - " + status.source;
    title += " - " + health;
    if (status.health_failed) title += " - source health: failed";
    return title;
}

}  // namespace pc
