// The assembled stand-in PC: the parts made from the settings, and each
// platform call forwarded to the part that carries it.
#include "pc/machine/machine.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "pc/end/end_signals.h"
#include "pc/end/exit_status.h"
#include "pc/line/line_factory.h"
#include "pc/line/tty/device_settings.h"
#include "pc/line/tty/uucp_lock.h"
#include "pc/machine/machine_parts.h"
#include "pc/machine/start_settings.h"
#include "pc/operator/command_hint.h"
#include "pc/operator/operator_lines.h"
#include "pc/output/journal.h"
#include "pc/output/output_files.h"
#include "pc/shell/command_interpreter.h"
#include "pc/text/shown.h"

extern char* program_invocation_short_name;

namespace pc {

Machine::Impl::Impl(Settings s, std::unique_ptr<Clock> c)
    : settings(std::move(s)), clock(std::move(c)) {
    // A scripted keyboard with no key left is no end while a scripted
    // line still has items to come.
    keyboard.script_goes_on_while([this] { return report.script_pending(); });
    // While the program waits, its report of the ports and the capture
    // are looked after with the lines.
    waiting.also_look_after([this] {
        report.look_after();
        if (capture_com >= 0) capture->flush_if_due(now());
    });
}

// A port, assembled on its first use: the line its setting names (or a
// stand-in, with why), and every character it applies heard by the
// title's counts, the capture, the trace and the health tests, in that
// order (pc/port/port_observer.h).
std::unique_ptr<SerialPort> Machine::Impl::open_port(int com) {
    TtyOptions tty;
    tty.roots = settings.device_roots;
    tty.moment = [this] { return report.moment_now(); };
    tty.waits = settings.wait_limit != Nanos(0);
    report.opening(com);
    auto made = make_line(settings.com[com], LineFormat{}, tty);
    if (!made) report.tell(com, made.why());
    auto line = made ? std::move(*made) : make_stand_in_line(settings.com[com]);
    auto port = std::make_unique<SerialPort>(*clock, std::move(line));
    if (trace.enabled()) port->count_own_time(trace.own_time());
    if (capture && capture_com < 0) capture_com = com;
    report.opened(com, *port);
    port->watch(report.counts(com));
    if (com == capture_com) port->watch(*capture);
    // The trace is open, or not, before any port is.
    if (trace.enabled()) port->watch(report.traced(com));
    if (PortObserver* health = report.health(com)) port->watch(*health);
    return port;
}

WindowHooks Machine::Impl::window_hooks() {
    WindowHooks hooks;
    hooks.status = [this] {
        WindowStatus status = report.window_status(program_invocation_short_name);
        status.run_seconds =
            std::chrono::duration<double>(std::chrono::system_clock::now() - run.started()).count();
        return status;
    };
    hooks.close_requested = [this] {
        request_end(SIGINT);
        waiting.wake();
    };
    hooks.lost = [this](const std::string& why) {
        say(why);
        request_end(SIGINT);
        waiting.wake();
    };
    return hooks;
}

Machine& Machine::build() {
    static Machine* machine = [] {
        Settings settings = start_settings();
        auto clock =
            settings.virtual_clock ? make_virtual_clock(settings.call_cost) : make_real_clock();
        auto impl = std::make_unique<Impl>(std::move(settings), std::move(clock));
        const Settings& s = impl->settings;
        if (s.stop_at) impl->end.stop_at(*s.stop_at, "PC_STOP=" + s.stop_text);
        // All the outputs or none: a refused one takes back what this start made.
        StartOutputs outputs;
        const auto refuse = [&outputs](const std::string& message) {
            say(message);
            outputs.take_back();
            std::exit(kExitBadSetting);
        };
        if (!s.capture_path.empty()) {
            auto capture = CaptureFile::create(s.capture_path, impl->end, outputs);
            if (!capture) refuse(capture.why());
            impl->capture = std::move(*capture);
        }
        if (!s.stats_path.empty()) {
            auto stats = RunStats::open(s.stats_path, impl->end, outputs);
            if (!stats) refuse(stats.why());
            impl->stats = std::move(*stats);
        }
        if (!s.journal_path.empty()) {
            auto journal = Journal::open(s.journal_path, impl->end, outputs);
            if (!journal) refuse(journal.why());
            impl->journal.keep_in(std::move(*journal));
        }
        if (!s.trace_path.empty()) {
            const Result<int> fd = outputs.open("PC_TRACE", s.trace_path, O_CREAT | O_TRUNC);
            if (!fd) refuse(shown_setting("PC_TRACE", s.trace_path) + ": " + fd.why());
            if (const Status opened = impl->trace.write_to(*fd, s.trace_form); !opened)
                refuse(shown_setting("PC_TRACE", s.trace_path) + ": " + opened.why());
            impl->trace.stamp_with(*impl->clock);
        }
        if (!s.transcript_path.empty()) {
            const Result<int> fd =
                outputs.open("PC_TRANSCRIPT", s.transcript_path, O_CREAT | O_TRUNC);
            if (!fd) refuse(shown_setting("PC_TRANSCRIPT", s.transcript_path) + ": " + fd.why());
            impl->transcript.write_to(*fd, *impl->clock);
        }
        if (const Status emptied = outputs.all_open(); !emptied) refuse(emptied.why());
        // Output shows at once, as on the PC's console; where it leaves the
        // cursor is followed, so that our own lines start on a line of their
        // own, and the transcript records the console's lines.
        std::function<void(std::string_view)> console_lines;
        if (impl->transcript.enabled())
            console_lines = [t = &impl->transcript](std::string_view text) { t->console(text); };
        // The program's own output that could not be written (a full disk, a
        // closed standard output) is said once; a run that ends by itself then
        // ends with kExitIncomplete.
        const auto output_failed = [end = &impl->end](int error) {
            end->incomplete(std::string("standard output: ") + std::strerror(error) +
                            "; the program's output is incomplete");
        };
        if (!follow_stdout(std::move(console_lines), output_failed) && impl->transcript.enabled())
            say("PC_TRANSCRIPT: the console's lines cannot be followed; only the screen's texts "
                "are recorded");
        // Sleep as exactly as the kernel allows: paced runs depend on it.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        impl->terminal.start();
        // A run that dies in a signal handler gives the devices back there.
        on_sudden_end(give_back_all_device_settings);
        // The devices' lock files too.
        on_sudden_end(remove_uucp_locks_now);
        auto* m = new Machine(std::move(impl));  // lives until the process ends
        const Impl& built = *m->impl_;
        m->plain_calls_ = !built.virtual_clock && !built.journal.kept() &&
                          built.keyboard.break_time() == kNever && built.end.stop_time() == kNever;
        std::atexit([] { Machine::get().shutdown(); });
        built_.store(m, std::memory_order_release);
        m->impl_->trace.event(0, "start %s", program_invocation_short_name);
        return m;
    }();
    return *machine;
}

Machine::Machine(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)), kit_(&impl_->kit), trace_(&impl_->trace) {}
Machine::~Machine() = default;

void Machine::charge_call_in_full() {
    // A real clock charges nothing: no call through the clock for it.
    if (impl_->virtual_clock) impl_->clock->charge_call();
    impl_->waiting.check_end();
    impl_->journal.keep_prepared();
}

Nanos Machine::now() const { return impl_->now(); }
Transcript& Machine::transcript() { return impl_->transcript; }

std::uint8_t Machine::port_in(std::uint16_t address) {
    charge_call_and_check_end();
    auto& m = *impl_;
    m.device_await.before_use(Ports::com_of(address));
    const Ports::Route to = m.ports.route(address);
    std::uint8_t value = 0xFF;
    bool status_read = false;
    if (to.port) {
        m.report.accessed(to.com, true);
        // A status read that finds no data pauses until the next character
        // is due: a program polling the line would otherwise spin a core for
        // nothing.
        if (!to.port->read_into(to.reg, value)) {
            m.waiting.idle_wait(*to.port);
            value = to.port->status_after_pause();
        }
        status_read = to.reg == Uart8250::kLineStatus;
    }
    if (m.trace.enabled()) m.trace.access(Trace::Access::in, address, value);
    m.run.port_access(status_read ? std::optional(value) : std::nullopt);
    return value;
}

void Machine::port_out(std::uint16_t address, std::uint8_t value) {
    charge_call_and_check_end();
    auto& m = *impl_;
    m.device_await.before_use(Ports::com_of(address));
    if (m.trace.enabled()) m.trace.access(Trace::Access::out, address, value);
    if (const Ports::Route to = m.ports.route(address); to.port) {
        m.report.accessed(to.com, false);
        to.port->write(to.reg, value);
    }
    m.run.port_access(std::nullopt);
}

bool Machine::kbhit() {
    charge_call_and_check_end();
    auto& m = *impl_;
    if (m.transcript.enabled()) m.transcript.settle();
    const bool waiting = m.keyboard.kbhit();
    if (waiting) m.trace.event(m.now(), "kbhit 1");
    return waiting;
}

std::uint8_t Machine::getch() {
    charge_call_and_check_end();
    auto& m = *impl_;
    m.transcript.settle();
    // The program reads no port until its next status read, whether or not
    // a key is there; but only a getch that finds none waits on purpose.
    // One that has its key at once is a call like any other: the stand-in
    // PC's time for it is forgiven on the lines as its other time is.
    m.ports.stop_reading();
    bool waited = false;
    const std::uint8_t code = m.keyboard.getch([&m, &waited] {
        if (!std::exchange(waited, true)) m.waits_on_purpose();
        m.waiting.wait_until(kNever, {.key = true});
    });
    if (waited) m.ports.wait_ended();
    m.trace.event(m.now(), "getch %u", unsigned(code));
    m.run.key(code);
    m.transcript.key(code);
    return code;
}

void Machine::delay(std::uint16_t ms) {
    charge_call_and_check_end();
    auto& m = *impl_;
    // The pause counts from the call, as a busy wait's loop would: what
    // the machine does before it sleeps is part of it, not added to it.
    const Nanos start = m.now();
    m.trace.event(start, "delay %u", unsigned(ms));
    m.transcript.settle();
    m.keyboard.waited();
    // delay(0) returns at once, as on the PC: a call like any other (as a
    // getch that has its key at once), not a wait. The program stops reading
    // the ports until its next status read, but the lines' clocks go on
    // measuring its gaps, with no reading of the thread's processor time
    // that a wait's end takes (a system call, the most of a paced trial).
    if (ms == 0) {
        m.ports.stop_reading();
        return;
    }
    m.waits_on_purpose();
    m.waiting.pause_until(start + Nanos(ms) * kMilli);
    m.ports.wait_ended();
}

void Machine::clear_screen() {
    charge_call_and_check_end();
    impl_->trace.event(now(), "clrscr");
    impl_->terminal.clear_screen();
    note_screen_cleared();
}

void Machine::text_window(int left, int top, int right, int bottom) {
    charge_call_and_check_end();
    impl_->trace.event(now(), "window %d %d %d %d", left, top, right, bottom);
    impl_->terminal.full_window();
}

void Machine::normal_video() {
    charge_call_and_check_end();
    impl_->trace.event(now(), "normvideo");
    impl_->terminal.normal_attribute();
}

void Machine::run_command(const char* command) {
    charge_call_and_check_end();
    auto& m = *impl_;
    const std::string cmd = command ? command : "";
    m.trace.event(m.now(), "system %s", Trace::quote(cmd).c_str());
    const char* comspec = std::getenv("COMSPEC");
    if (!comspec) {
        PortControl ports;
        ports.current = [&m](int com) {
            m.device_await.before_use(com - 1);
            return m.ports.open(com - 1).uart().format();
        };
        ports.set = [&m](int com, const LineFormat& f) {
            m.device_await.before_use(com - 1);
            m.report.set_mode(com - 1, m.ports.open(com - 1), f);
        };
        std::string out;
        int status = run_builtin_command(cmd, ports, out);
        std::fwrite(out.data(), 1, out.size(), stdout);
        m.trace.event(m.now(), "system done %d", status);
        return;
    }
    if (!*comspec) {
        m.trace.event(m.now(), "system skipped");
        return;
    }
    m.terminal.suspend();
    const bool started = run_external_interpreter(comspec, cmd);
    m.terminal.resume();
    m.trace.event(m.now(), started ? "system done" : "system not started");
}

void Machine::screen_text(int x, int y, int colour, const char* text) {
    impl_->transcript.screen_text(x, y, colour, text);
    impl_->run.screen_text(x, y, colour, text);
}

void Machine::screen_cleared() { impl_->run.screen_cleared(); }

void Machine::end_with(int status, const char* reason) { impl_->end.with_status(status, reason); }

// Opening the window takes the stand-in PC tens of milliseconds; on the PC
// the mode switch is all but instant, so the lines forgive that time.
bool Machine::enter_graphics() {
    auto& m = *impl_;
    const Nanos start = m.now();
    const Status opened = m.display.open();
    m.ports.platform_took(m.now() - start);
    if (!opened) {
        const std::string& why = opened.why();
        m.trace.event(m.now(), "graphics unavailable %s", Trace::quote(why).c_str());
        say("graphics cannot be entered: " + why +
            "; to run without a window and keep the picture: " +
            headless_command(own_command_line(), m.settings.snapshot_path));
        return false;
    }
    m.kit.enter();
    m.run.screen_cleared();
    m.trace.event(m.now(), "graphics on 640x480x16 %s", display_name(m.display.kind()));
    return true;
}

void Machine::leave_graphics(const char* how) {
    auto& m = *impl_;
    if (!m.kit.active()) return;
    const Nanos start = m.now();
    m.kit.leave();
    m.display.take_snapshot();
    m.display.close();
    m.ports.platform_took(m.now() - start);
    m.terminal.clear_screen();
    note_screen_cleared();
    m.trace.event(m.now(), "text mode after %s", how);
}

}  // namespace pc
