// What the journal keeps of a run besides its ports (journal.h): when it
// started, its command line, the keys the program read, the texts the
// graphics screen showed last, and why a program ended by itself, from what
// it last did: kelvor's histogram ends at a status read that shows a break
// or an overrun, a run at Escape. Noted as the run goes on, by the machine's
// forwarding of each call, and made into a JournalRun when asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/output/journal.h"
#include "pc/output/screen_texts.h"

namespace pc {

class RunRecord {
public:
    // `command_line`: the program's name and its arguments.
    explicit RunRecord(std::vector<std::string> command_line)
        : command_line_(std::move(command_line)) {}

    WallTime started() const { return started_; }
    // The program read a key (getch).
    void key(int code) { keys_.push_back(code); }
    // The program accessed a port: `status` is what a line status read
    // gave, nothing for any other access.
    void port_access(std::optional<std::uint8_t> status) { last_status_read_ = status; }
    // A text drawn on the graphics screen, and the screen cleared.
    void screen_text(int x, int y, int colour, const char* text) {
        screen_.drawn(x, y, colour, text);
    }
    void screen_cleared() { screen_.cleared(); }

    // The run as the journal keeps it, now: `ports` as the port report has
    // them, the status and why the machine ended the run ("" when the
    // program ended by itself) as ProgramEnd says.
    JournalRun journal_run(const char* program, std::vector<JournalPort> ports, int status,
                           const std::string& reason, const std::string& detail) const;

private:
    // Why a program ended by itself: "break", "overrun", "escape" or "program end".
    std::string ended_by_itself() const;

    const WallTime started_ = std::chrono::system_clock::now();
    const std::vector<std::string> command_line_;
    std::vector<int> keys_;
    ScreenTexts screen_;
    std::optional<std::uint8_t> last_status_read_;
};

}  // namespace pc
