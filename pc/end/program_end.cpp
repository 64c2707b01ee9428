// The machine's ends of a run and the last step of the way out.
#include "pc/end/program_end.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pc/end/end_signals.h"
#include "pc/end/exit_status.h"
#include "pc/operator/operator_lines.h"
#include "pc/trace/trace.h"

namespace pc {

// The causes are tried in order and each one ends the run without returning, so a pending signal
// wins over a scripted ctrl-c that is due, and both win over the stop.
void ProgramEnd::check_due(Nanos scripted_break) {
    if (int sig = pending_end_signal()) {
        // Null for a signal without an abbreviation, such as a real-time one: number 40 is then
        // named "signal 40".
        const char* abbrev = sigabbrev_np(sig);
        const std::string name =
            abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
        by_signal(sig, name.c_str());
    }
    if (scripted_break != kNever && clock_.recent() >= scripted_break)
        by_signal(SIGINT, "scripted ctrl-c");
    if (stop_at_ != kNever && clock_.recent() >= stop_at_) {
        say("the run ends at its stop (" + stop_setting_ + ")");
        trace_.event(clock_.now(), "end stop");
        reason_ = "stop";
        detail_ = stop_setting_;
        // Not with_status: the run keeps the status of one that ended by itself.
        std::exit(0);
    }
}

void ProgramEnd::by_signal(int sig, const char* why) {
    trace_.event(clock_.now(), "end %s", why);
    detail_ = why;
    with_status(exit_by_signal(sig), "signal");
}

void ProgramEnd::cannot_go_on(const std::string& why) {
    say(why);
    trace_.event(clock_.now(), "end script");
    detail_ = why;
    with_status(kExitScriptEnded, "cannot go on");
}

void ProgramEnd::unavailable(const std::string& why) {
    say(why);
    trace_.event(clock_.now(), "end unavailable");
    detail_ = why;
    with_status(kExitUnavailable, "device not available");
}

// The caller has traced what ended the run.
void ProgramEnd::with_status(int status, const std::string& reason) {
    // Stored before std::exit, which does not come back here and runs the way out that reads them.
    // A status of 0 or more also turns by_itself() false.
    reason_ = reason;
    status_ = status;
    std::exit(status_);
}

void ProgramEnd::incomplete(const std::string& message) {
    say(message);
    incomplete_ = true;
}

bool ProgramEnd::summary_wanted() const { return status_ != kExitBrokenPipe; }

// With no_data_ and incomplete_ both set the run ends with 66, not 74. A program's own status of 3
// gives way to 74 when only incomplete_ is set.
int ProgramEnd::exit_status(int program_status) const {
    if (status_ >= 0) return status_;
    if (no_data_) return kExitNoData;
    if (health_alarm_) return kExitHealthAlarm;
    return incomplete_ ? kExitIncomplete : program_status;
}

}  // namespace pc
