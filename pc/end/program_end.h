// How a run of the stand-in PC ends. The program ends by itself (return from
// main, exit), or the machine ends it: an end signal found pending at a
// platform call or in a wait (pc/end/end_signals.h), a scripted ctrl-c, or a
// scripted run that cannot go on, a device not available for as long as
// PC_WAIT allows. Either way every exit goes through the machine's way out
// (Machine::ending, which the programs' exit reaches: screen/start), which
// closes the outputs, says the exit summary (each port's overruns and
// breaks; left out after a closed pipe, as a filter ends quietly), gives the
// terminal back and ends the process with the one status exit_status()
// decides: for a run that ended by itself kExitNoData when it read a port
// that no byte came in on, else kExitHealthAlarm when a port's source
// raised a health alarm, else kExitIncomplete when a file it was asked to
// write was left incomplete, else the program's own. The statuses are in
// exit_status.h.
#pragma once

#include <string>

#include "pc/clock/clock.h"
#include "pc/end/end_signals.h"

namespace pc {

class Trace;

class ProgramEnd {
public:
    ProgramEnd(const Clock& clock, Trace& trace) : clock_(clock), trace_(trace) {}

    // Ends the program (exit, so the way out runs) when an end signal is
    // pending, the scripted ctrl-c's time (`scripted_break`) or the stop's
    // time has come. Made at every platform call: with no signal pending
    // and nothing timed to come, two loads and a compare.
    void check(Nanos scripted_break) {
        if (pending_end_signal() != 0 || scripted_break != kNever || stop_at_ != kNever)
            check_due(scripted_break);
    }
    // PC_STOP: at machine time `at` the run ends as the program's own end
    // (Escape) would end it: its status is a run's that ended by itself, and
    // its reason "stop" with `setting` ("PC_STOP=600").
    void stop_at(Nanos at, std::string setting) {
        stop_at_ = at;
        stop_setting_ = std::move(setting);
    }
    // When the stop comes; kNever without one. A wait ends by then.
    Nanos stop_time() const { return stop_at_; }
    // Ends the program with exit_by_signal(sig); `why` goes into the trace.
    [[noreturn]] void by_signal(int sig, const char* why);
    // A scripted run (or a keyboard input that ended) cannot go on: `why` is
    // said, and the program ends with kExitScriptEnded.
    [[noreturn]] void cannot_go_on(const std::string& why);

    // A device was waited for as long as allowed: `why` is said, and the
    // program ends with kExitUnavailable.
    [[noreturn]] void unavailable(const std::string& why);

    // Ends the program with `status` for `reason` (graphics that could not
    // be entered, kExitNoGraphics).
    [[noreturn]] void with_status(int status, const std::string& reason);

    // A file the user asked for was left incomplete: `message` is said now.
    void incomplete(const std::string& message);

    // The program read a port that no byte came in on (the summary says so).
    void no_data() { no_data_ = true; }
    // A port's source raised a health alarm (the summary says so).
    void health_alarm() { health_alarm_ = true; }

    // The run ended by itself (its exit, its main, or the stop), not by the
    // machine's end (a signal, a run that cannot go on, ...).
    bool by_itself() const { return status_ < 0; }

    // The exit summary is said, except after a closed pipe.
    bool summary_wanted() const;

    // The status the process ends with, decided here alone, once the
    // outputs are closed: an end by the machine (a signal, a run that cannot
    // go on, ...) keeps its own, the message said what was wrong; a run that
    // ended by itself, with `program_status` from its exit or its main, ends
    // with kExitNoData after no_data(), else kExitHealthAlarm after
    // health_alarm(), else kExitIncomplete with a file incomplete, else with
    // `program_status`.
    int exit_status(int program_status = 0) const;
    // Why the machine ended the run, for the journal ("signal", "cannot go
    // on", "device not available", ...; empty when the program ends by
    // itself), with the signal or the message.
    const std::string& reason() const { return reason_; }
    const std::string& detail() const { return detail_; }

private:
    void check_due(Nanos scripted_break);

    const Clock& clock_;
    Trace& trace_;
    bool incomplete_ = false;
    bool no_data_ = false;
    bool health_alarm_ = false;
    // The status an end by the machine exits with; -1 when the program ends by itself.
    int status_ = -1;
    std::string reason_, detail_;
    Nanos stop_at_ = kNever;
    std::string stop_setting_;
};

}  // namespace pc
