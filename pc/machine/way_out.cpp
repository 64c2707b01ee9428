// The run's way out: every output closed and checked, the journal's line,
// the exit summary, the devices and the terminal given back, and the one
// status the process ends with.
#include <cstdio>
#include <string>

#include "pc/end/exit_status.h"
#include "pc/line/tty/device_settings.h"
#include "pc/machine/machine.h"
#include "pc/machine/machine_parts.h"
#include "pc/text/shown.h"

namespace pc {

int Machine::ending(int status) {
    Machine* m = built_.load();
    if (!m) return status;
    if (!m->impl_->shut_down) m->impl_->program_status = status;
    m->shutdown();
    return m->impl_->end.exit_status(m->impl_->program_status);
}

// The way out, once: the picture, the display, then every output closed and
// checked.
void Machine::shutdown() {
    auto& m = *impl_;
    if (m.shut_down) return;
    m.shut_down = true;
    std::fflush(stdout);
    if (m.kit.active()) m.display.take_snapshot();
    m.display.close();
    m.trace.event(m.now(), "exit");
    m.trace.close();
    m.transcript.close();
    if (const Status written = m.trace.written(); !written)
        m.end.incomplete(shown_setting("PC_TRACE", m.settings.trace_path) + ": " + written.why() +
                         "; the trace is incomplete");
    if (const Status written = m.transcript.written(); !written)
        m.end.incomplete(shown_setting("PC_TRANSCRIPT", m.settings.transcript_path) + ": " +
                         written.why() + "; the transcript is incomplete");
    if (m.capture) m.capture->close();
    if (m.stats) m.stats->write({m.display.present_stats(), m.now(), m.report.figures()});
    // A wait for a device that a signal ended is no run with no data: the
    // program had not used the port yet (a stop in it ends a run that did).
    if (!m.end.by_itself())
        for (int com = 0; com < 2; ++com) m.report.awaiting(com, false);
    if (m.report.read_no_data()) m.end.no_data();
    if (m.report.health_alarmed()) m.end.health_alarm();
    m.journal.append();
    // The exit summary (quiet after a closed pipe), then the devices and
    // the terminal given back.
    if (m.end.summary_wanted())
        m.report.report_at_exit(m.end.exit_status(m.program_status) == kExitUnavailable);
    give_back_all_device_settings();
    m.terminal.restore();
}

}  // namespace pc
