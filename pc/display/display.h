// Where the graphics kit's picture goes. The kit owns the pixels; a display
// shows them from a copy of its own.
//   headless: no window and no copy (the picture stays in the kit's memory,
//             where snapshots copy it whole); on a terminal, a status line.
//   window:   an SDL2 window on its own thread (sdl_window.h), which copies
//             only the rows that changed since its last frame.
//   terminal: the terminal the program runs in, its alternate screen in
//             braille cells (terminal_screen.h), for a machine with no display.
// make_display makes the one the settings ask for; display_choices says
// which to try in turn when they name none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/base/result.h"

namespace pc {

class GraphicsKit;
class KeyQueue;

// What a window's title shows.
struct WindowStatus {
    std::string program;  // "kelvor"
    std::string source;   // "COM1: simulated random source (seed 42), not hardware"
    // What came in over the last second, measured: a device faster than
    // its port shows its own rate.
    double bytes_per_second = 0;
    std::uint64_t line_errors = 0;
    bool health_failed = false;   // a health test of the source raised an alarm
    std::uint64_t received = 0;   // characters the port has had so far
    double run_seconds = 0;       // since the run started
    std::uint32_t port_baud = 0;  // the port's own rate, as the program set it; 0: not known
    bool sent_by_device = false;  // a device outside the machine sends, not a source of its own
};

// "kelvor - COM1: pseudo-terminal /dev/pts/3, fed by another program - 9600 baud port; the
// device sends 44.0 kB/s, 0 line errors" ("the source sends" for a simulated or replayed
// one), and " - source health: failed" from a health test's first alarm on.
// Longer than `width`, the source is cut short ("...") so that what arrives
// stays in view, and left out where even that does not fit.
std::string window_title(const WindowStatus& status, std::size_t width = std::string::npos);

// A headless run's one status line on a terminal:
// "kelvor 0:02:05 - COM1: 120000 bytes, 44.0 kB/s, 0 line errors, no health alarm".
std::string status_line(const WindowStatus& status);

// "960 B/s", "44.0 kB/s", "1.0 MB/s"; nothing known or below nothing is 0 B/s.
std::string rate_text(double bytes_per_second);

// What a window asks of the machine, on the window's thread.
struct WindowHooks {
    // Every `status_interval`, for the title.
    std::function<WindowStatus()> status;
    // When the user closes the window.
    std::function<void()> close_requested;
    // When the window went away though nobody closed it (another program
    // destroyed it, or closed its connection): `why`, for the operator.
    std::function<void(const std::string& why)> lost;
    std::chrono::milliseconds status_interval{1000};
};

// How a display presented the picture, for PC_STATS and the benchmarks.
struct PresentStats {
    std::uint64_t frames = 0;
    double max_latency_ms = 0;  // from the first change after a frame to its presenting
    double refresh_hz = 0;      // of the screen shown on; 0 before a window was shown
};

class Display {
public:
    virtual ~Display() = default;
    // Graphics is being entered. A failure when it cannot be (no display
    // reachable), said in one line.
    virtual Status open() = 0;
    // Graphics was left: the window goes away.
    virtual void close() = 0;
    // The figures so far; they stay after close(). Zero for a display that
    // presents nothing.
    virtual PresentStats present_stats() const { return {}; }
};

// No window; with `hooks.status` and standard error a terminal, one status
// line there, new at most every `hooks.status_interval` (pc/operator's
// status line), gone when graphics is left.
std::unique_ptr<Display> make_headless_display(WindowHooks hooks = {});

enum class DisplayKind { window, terminal, headless };
// "window", "terminal", "headless".
const char* display_name(DisplayKind kind);

// The displays to try in turn, each where the one before cannot open:
// `asked` alone for a window; a terminal, then headless; with none asked
// for, a window where a display is named (`display_named`: DISPLAY or
// WAYLAND_DISPLAY set), the terminal where standard output is one
// (`stdout_terminal`), and headless last.
std::vector<DisplayKind> display_choices(std::optional<DisplayKind> asked, bool display_named,
                                         bool stdout_terminal);

// A display of `kind`: a window opens at `scale` times 640 x 480; keys go
// to `keys` from a window (a terminal's are read as in the text phase).
std::unique_ptr<Display> make_display(DisplayKind kind, const GraphicsKit& kit, KeyQueue& keys,
                                      WindowHooks hooks, int scale);

}  // namespace pc
