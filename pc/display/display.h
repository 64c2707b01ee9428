// Where the graphics kit's picture goes. The kit owns the pixels; a display
// shows them from a copy of its own.
//   headless: no window and no copy (the picture stays in the kit's memory,
//             where snapshots copy it whole).
//   window:   an SDL2 window on its own thread (sdl_window.h), which copies
//             only the rows that changed since its last frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pc {

// How a display presented the picture, for PC_STATS and the benchmarks.
struct PresentStats {
    std::uint64_t frames = 0;
    double max_latency_ms = 0;  // from the first change after a frame to its presenting
    double refresh_hz = 0;      // of the screen shown on; 0 before a window was shown
};

class Display {
public:
    virtual ~Display() = default;
    // Graphics is being entered. false: it cannot be (no display reachable);
    // *why then says so in one line.
    virtual bool open(std::string* why) = 0;
    // Graphics was left: the window goes away.
    virtual void close() = 0;
    // The figures so far; they stay after close(). Zero for a display that
    // presents nothing.
    virtual PresentStats present_stats() const { return {}; }
};

std::unique_ptr<Display> make_headless_display();

}  // namespace pc
