// The run as PC_JOURNAL keeps it: its line appended on the way out, and
// meanwhile the line a run that dies in a signal handler leaves
// (pc/output/journal.h), brought up to date every kPrepared of the run.
#pragma once

#include <memory>

#include "pc/clock/clock.h"
#include "pc/output/journal.h"

namespace pc {

class PortReport;
class ProgramEnd;
class RunRecord;

class RunJournal {
public:
    // `program_status`: what the program's exit or its main gave, once it has.
    RunJournal(const Clock& clock, const RunRecord& run, const PortReport& report,
               const ProgramEnd& end, const int& program_status)
        : clock_(clock), run_(run), report_(report), end_(end), program_status_(program_status) {}

    // The journal, once it is open (none: PC_JOURNAL is not set).
    void keep_in(std::unique_ptr<Journal> journal) { journal_ = std::move(journal); }
    bool kept() const { return journal_ != nullptr; }

    // At a platform call: the prepared line, when it is due.
    void keep_prepared() {
        if (!journal_) return;
        const Nanos t = clock_.recent();
        if (t < due_) return;
        due_ = t + kPrepared;
        journal_->prepare(run_record());
    }
    // The run's line, once every other output is closed.
    void append();

private:
    static constexpr Nanos kPrepared = 100 * kMilli;
    JournalRun run_record() const;

    const Clock& clock_;
    const RunRecord& run_;
    const PortReport& report_;
    const ProgramEnd& end_;
    const int& program_status_;
    std::unique_ptr<Journal> journal_;
    Nanos due_ = 0;
};

}  // namespace pc
