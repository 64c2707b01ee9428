// What the journal keeps of a run besides its ports.
#include "pc/output/run_record.h"

namespace pc {
namespace {

// The line status bits that end kelvor's histogram.
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kOverrun = 0x02;
constexpr std::uint8_t kBreak = 0x10;
constexpr int kEscape = 27;

}  // namespace

JournalRun RunRecord::journal_run(const char* program, std::vector<JournalPort> ports, int status,
                                  const std::string& reason, const std::string& detail) const {
    JournalRun run;
    run.start = started_;
    run.end = std::chrono::system_clock::now();
    run.program = program ? program : "";
    // The first element is the program's own name, so the arguments start at the second; the
    // emptiness test keeps begin() + 1 within the vector.
    if (!command_line_.empty())
        run.arguments.assign(command_line_.begin() + 1, command_line_.end());
    run.ports = std::move(ports);
    run.status = status;
    run.ended = reason.empty() ? ended_by_itself() : reason;
    run.detail = detail;
    run.keys = keys_;
    run.screen = screen_.texts();
    return run;
}

std::string RunRecord::ended_by_itself() const {
    // Error bits count only together with data ready: 0x11 gives "break", while 0x10 alone falls
    // through to the key test. A later port access that is no status read empties the optional.
    if (last_status_read_ && (*last_status_read_ & kDataReady)) {
        // Break is tested before overrun, so 0x13, with both set, gives "break".
        if (*last_status_read_ & kBreak) return "break";
        if (*last_status_read_ & kOverrun) return "overrun";
    }
    if (!keys_.empty() && keys_.back() == kEscape) return "escape";
    return "program end";
}

}  // namespace pc
