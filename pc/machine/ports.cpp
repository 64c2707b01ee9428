// The serial ports and their hooks.
#include "pc/machine/ports.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "pc/line/line_factory.h"
#include "pc/machine/byte_rate.h"
#include "pc/operator/operator_lines.h"
#include "pc/output/capture_file.h"

namespace pc {
namespace {

const char* const kComName[2] = {"COM1", "COM2"};
const std::uint16_t kComBase[2] = {0x3F8, 0x2F8};

// A device that sends nothing for this long is said to be silent, once.
constexpr Nanos kSilenceNoted = 5 * kSecond;

}  // namespace

void Ports::out(std::uint16_t port, std::uint8_t value) {
    if (trace_.enabled()) trace_.event(clock_.now(), "out 0x%03X 0x%02X", port, value);
    const int com = com_of(port);
    if (com < 0) return;
    Uart8250& u = open(com);
    selected_.store(com, std::memory_order_relaxed);
    u.write(port & 7, value);
}

Uart8250& Ports::open(int com) {
    if (uart_[com]) return *uart_[com];
    std::string problem;
    TtyOptions tty;
    tty.moment = [this] { return moment_now(); };
    auto line = make_line(settings_.com[com], LineFormat{}, &problem, tty);
    if (!problem.empty()) tell(com, problem);
    line_clock_[com] = std::make_unique<LineClock>(clock_, line->is_simulated());
    auto u = std::make_unique<Uart8250>(*line_clock_[com], std::move(line));
    line_clock_[com]->set_char_time(u->line().char_time());
    line_char_time_[com].store(u->line().char_time(), std::memory_order_relaxed);
    last_heard_[com] = clock_.now();
    if (capture_ && capture_com_ < 0) capture_com_ = com;
    u->set_event_hook([this, com](const LineEvent& e) { on_line_event(com, e); });
    u->set_pace_hook([this, com](Nanos pace) { line_clock_[com]->set_char_time(pace); });
    u->set_format_hook([this, com, line = &u->line()](const LineFormat& f) {
        line_clock_[com]->set_char_time(line->char_time());
        line_char_time_[com].store(line->char_time(), std::memory_order_relaxed);
        trace_.event(clock_.now(), "line %s %s", kComName[com], f.describe().c_str());
    });
    std::string what = u->line().describe();
    {
        std::lock_guard lock(source_mutex_);
        source_[com] = std::string(kComName[com]) + ": " + what;
    }
    char base[16];
    std::snprintf(base, sizeof base, "0x%03X", kComBase[com]);
    say(std::string(kComName[com]) + " (" + base + "): " + what);
    trace_.event(clock_.now(), "port %s %s", kComName[com], Trace::quote(what).c_str());
    uart_[com] = std::move(u);
    // A device waited for says so at once.
    report_problems(com);
    return *uart_[com];
}

// Every character the line delivers: counted, heard, captured, traced.
void Ports::on_line_event(int com, const LineEvent& e) {
    received_[com].fetch_add(1, std::memory_order_relaxed);
    heard(com, line_clock_[com]->to_machine(e.at));
    if (com == capture_com_ && e.kind != LineEventKind::brk) capture_->add(e.value, clock_.now());
    const char* lost = e.lost_before ? " lost" : "";
    const Nanos at = line_clock_[com]->to_machine(e.at);
    switch (e.kind) {
        case LineEventKind::byte:
            trace_.event(at, "rx %s 0x%02X%s", kComName[com], e.value, lost);
            break;
        case LineEventKind::brk:
            line_errors_[com].fetch_add(1, std::memory_order_relaxed);
            trace_.event(at, "rx %s break%s", kComName[com], lost);
            break;
        case LineEventKind::framing_error:
        case LineEventKind::parity_error:
            line_errors_[com].fetch_add(1, std::memory_order_relaxed);
            trace_.event(at, "rx %s %s 0x%02X%s", kComName[com],
                         e.kind == LineEventKind::framing_error ? "ferr" : "perr", e.value, lost);
            break;
    }
    if (e.lost_before) line_errors_[com].fetch_add(1, std::memory_order_relaxed);
}

void Ports::waits_on_purpose() {
    for (auto& c : line_clock_)
        if (c) c->waits();
}

Nanos Ports::next_character() const {
    Nanos next = kNever;
    for (int com = 0; com < 2; ++com)
        if (uart_[com])
            next = std::min(next, line_clock_[com]->to_machine(uart_[com]->next_event_time()));
    return next;
}

// Care of the lines while the program waits. In real time what completed is
// applied too (apply_completed), so that the window's byte rate and a capture
// follow the line while the program waits on purpose; a wait for data leaves
// that to the program's next look, which comes after the lateness of the
// wake-up has been forgiven. Virtual time leaves it to the program: a run
// that waits for a key scripted far ahead would otherwise apply every
// character of the time it skips.
void Ports::look_after(bool apply_completed) {
    const bool catch_up = apply_completed && !clock_.is_virtual();
    for (int com = 0; com < 2; ++com) {
        if (!uart_[com]) continue;
        const Nanos line_now = line_clock_[com]->now();
        uart_[com]->line().service(line_now);
        if (catch_up) uart_[com]->catch_up(line_now);
        // Care of a tty can change its character time (it begins to follow
        // a fast device) without an access, so the pace hook has not run.
        line_clock_[com]->set_char_time(uart_[com]->line().char_time());
        report_problems(com);
        if (com == capture_com_) capture_->flush_if_due(clock_.now());
    }
}

void Ports::report_problems(int com) {
    watch_silence(com);
    std::string problem = uart_[com]->line().take_problem();
    if (problem.empty()) return;
    {
        // What backs the port may read differently now (a followed rate).
        std::lock_guard lock(source_mutex_);
        source_[com] = std::string(kComName[com]) + ": " + uart_[com]->line().describe();
    }
    tell(com, problem);
}

std::string Ports::moment_now() const { return moment(clock_, clock_.now()); }

void Ports::tell(int com, const std::string& text) {
    say(std::string(kComName[com]) + ": " + text);
    trace_.event(clock_.now(), "problem %s %s", kComName[com], Trace::quote(text).c_str());
}

// A device that is there but sends nothing for a while is said to be silent,
// once, and again when it sends.
void Ports::watch_silence(int com) {
    if (settings_.com[com].kind != PortSetting::Kind::tty || clock_.is_virtual()) return;
    const Nanos t = clock_.now();
    if (uart_[com]->line().wait_fd() < 0) {  // away: its loss and return are said
        last_heard_[com] = t;
        silence_said_[com] = false;
        return;
    }
    if (!silence_said_[com] && t - last_heard_[com] >= kSilenceNoted) {
        silence_said_[com] = true;
        tell(com, "no byte for " + std::to_string(kSilenceNoted / kSecond) +
                      " s; is the source powered and sending? (" + moment_now() + ")");
    }
}

// A character came in (the event hook): a silence said ends.
void Ports::heard(int com, Nanos at) {
    if (silence_said_[com]) {
        silence_said_[com] = false;
        char gap[32];
        std::snprintf(gap, sizeof gap, "%.1f", double(at - last_heard_[com]) / double(kSecond));
        tell(com, std::string("bytes again, after ") + gap + " s without (" + moment_now() + ")");
    }
    last_heard_[com] = std::max(last_heard_[com], at);
}

WindowStatus Ports::window_status(const char* program) {
    WindowStatus s;
    s.program = program ? program : "";
    const int com = selected_.load(std::memory_order_relaxed);
    {
        std::lock_guard lock(source_mutex_);
        s.source =
            source_[com].empty() ? std::string(kComName[com]) + ": not opened" : source_[com];
    }
    s.bytes_per_second = byte_rate(com);
    s.line_errors = line_errors_[com].load(std::memory_order_relaxed);
    return s;
}

// Called on the window thread only: the rate is measured in wall time.
double Ports::byte_rate(int com) {
    static thread_local ByteRate rate;
    static thread_local int rate_com = -1;
    if (rate_com != com) rate.reset();
    rate_com = com;
    const Nanos t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return rate.update(t, received_[com].load(std::memory_order_relaxed),
                       line_char_time_[com].load(std::memory_order_relaxed));
}

void Ports::report_line_errors() {
    for (int com = 0; com < 2; ++com) {
        if (!uart_[com]) continue;
        const auto& st = uart_[com]->stats();
        std::string text;
        const auto count = [&](std::uint64_t n, const char* one, const char* many, Nanos last) {
            if (n == 0) return;
            if (!text.empty()) text += "; ";
            text += std::to_string(n) + " " + (n == 1 ? one : many) + ", the last at " +
                    moment(clock_, line_clock_[com]->to_machine(last));
        };
        count(st.overruns, "overrun", "overruns", st.last_overrun);
        count(st.breaks, "break", "breaks", st.last_break);
        if (!text.empty()) say(std::string(kComName[com]) + ": " + text);
    }
}

std::vector<PortFigures> Ports::figures() const {
    std::vector<PortFigures> out;
    for (int com = 0; com < 2; ++com) {
        if (!uart_[com]) continue;
        out.push_back({kComName[com], line_clock_[com]->forgiven(), line_clock_[com]->largest_gap(),
                       uart_[com]->stats()});
    }
    return out;
}

}  // namespace pc
