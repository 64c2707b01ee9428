// The run as PC_JOURNAL keeps it.
#include "pc/machine/run_journal.h"

#include "pc/end/program_end.h"
#include "pc/output/run_record.h"
#include "pc/report/port_report.h"

// Builds the run's record afresh for both the line prepared meanwhile and the one appended at the
// end.
extern char* program_invocation_short_name;

namespace pc {

JournalRun RunJournal::run_record() const {
    // program_status_ is a reference, so each call takes the status as it stands then.
    return run_.journal_run(program_invocation_short_name, report_.journal_ports(),
                            end_.exit_status(program_status_), end_.reason(), end_.detail());
}

void RunJournal::append() {
    if (journal_) journal_->append(journal_line(run_record()));
}

}  // namespace pc
