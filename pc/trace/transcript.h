// The run's transcript (the setting PC_TRANSCRIPT): the text the screen
// showed and the keys the program read, one line per item, each written to the file as it happens:
//   <seconds since start, 6 decimals> console "<a line of the text console>"
//   <seconds> console+ "<the rest of a console line recorded before it ended>"
//   <seconds> screen <x> <y> colour <index> "<text drawn on the graphics screen>"
//   <seconds> key <code>   a key the program read (getch), `esc` for Escape
// e.g. `0.301042 console "press escape to exit"`,
// `5.200311 screen 230 420 colour 15 "Z score          : -0.632456"`.
// Strings are quoted as in the trace (C escapes).
//
// Console text arrives as the program writes it (console()); a line is
// recorded when it ends, or, still open, when the program waits for a key or
// for time (settle), since the screen shows it from then on. What the line
// gets after that is recorded as a console+ item when it ends.
//
// The file is opened with the other outputs (pc/output/output_files.h) and
// handed over. A write that fails (a full disk, a reader gone) stops the
// transcript there; written() then says why, for the one message that the
// transcript is incomplete.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/base/result.h"
#include "pc/clock/clock.h"

namespace pc {

class Transcript {
public:
    Transcript() = default;
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // Writes the transcript to `fd` (open for writing), which it now owns;
    // items are stamped with the time of `clock`.
    void write_to(int fd, const Clock& clock);
    bool enabled() const { return fd_ >= 0; }

    // Text written to the console.
    void console(std::string_view text);
    // The program waits: the console's open line is recorded.
    void settle();
    // A key the program read, as getch gave it: a reader of the results
    // sees where a run was ended early (`key esc`).
    void key(std::uint8_t code);
    // A text drawn on the graphics screen at (x, y) in colour `colour`.
    void screen_text(int x, int y, int colour, std::string_view text);
    // Records the open line and closes the file.
    void close();
    // Whether every item went out; why the transcript is incomplete when not.
    Status written() const {
        if (failure_.empty()) return {};
        return fail(failure_);
    }

private:
    void record(const std::string& item);

    void stop(int error);

    int fd_ = -1;
    std::string failure_;
    const Clock* clock_ = nullptr;
    std::string line_;          // the console line being written
    std::size_t recorded_ = 0;  // how much of it was recorded already
    bool line_recorded_ = false;
};

}  // namespace pc
