// The run's transcript (the setting PC_TRANSCRIPT): the text the screen
// showed, one line per item, each written to the file as it happens:
//   <seconds since start, 6 decimals> console "<a line of the text console>"
//   <seconds> console+ "<the rest of a console line recorded before it ended>"
//   <seconds> screen <x> <y> colour <index> "<text drawn on the graphics screen>"
// e.g. `0.301042 console "press escape to exit"`,
// `5.200311 screen 230 420 colour 15 "Z score          : -0.632456"`.
// Strings are quoted as in the trace (C escapes).
//
// Console text arrives as the program writes it (console()); a line is
// recorded when it ends, or, still open, when the program waits for a key or
// for time (settle), since the screen shows it from then on. What the line
// gets after that is recorded as a console+ item when it ends.
#pragma once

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

    // Creates (or empties) the file; "PATH: reason" when it cannot be.
    Status open(const std::string& path, const Clock& clock);
    bool enabled() const { return fd_ >= 0; }

    // Text written to the console.
    void console(std::string_view text);
    // The program waits: the console's open line is recorded.
    void settle();
    // A text drawn on the graphics screen at (x, y) in colour `colour`.
    void screen_text(int x, int y, int colour, std::string_view text);
    // Records the open line and closes the file.
    void close();

private:
    void record(const std::string& item);

    int fd_ = -1;
    std::string path_;
    const Clock* clock_ = nullptr;
    std::string line_;          // the console line being written
    std::size_t recorded_ = 0;  // how much of it was recorded already
    bool line_recorded_ = false;
};

}  // namespace pc
