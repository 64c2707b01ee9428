// What the operator hears of the serial ports.
#include "pc/report/port_report.h"

#include <bit>
#include <cstdio>
#include <mutex>
#include <string>

#include "pc/operator/operator_lines.h"
#include "pc/port/ports.h"
#include "pc/report/port_observers.h"

namespace pc {
namespace {

// A device that sends nothing for this long is said to be silent, once.
constexpr Nanos kSilenceNoted = 5 * kSecond;

}  // namespace

PortReport::PortReport(const Settings& settings, const Clock& clock, Trace& trace, ProgramEnd* end)
    : settings_(settings), clock_(clock), trace_(trace), end_(end) {
    away_since_.fill(kNever);
}

PortReport::~PortReport() = default;

PortObserver& PortReport::counts(int com) { return *watch_[com].counts; }
PortObserver& PortReport::traced(int com) { return *watch_[com].traced; }
PortObserver* PortReport::health(int com) { return watch_[com].health.get(); }

void PortReport::opened(int com, SerialPort& port) {
    port_[com] = &port;
    port_baud_[com].store(port.uart().format().baud, std::memory_order_relaxed);
    last_heard_[com] = clock_.now();
    watch_[com].counts = std::make_unique<Counts>(*this, com);
    watch_[com].traced = std::make_unique<Traced>(trace_, com);
    // Test fixtures repeat values on purpose: a scripted line is tested only when asked.
    const auto& health = settings_.health;
    if (health ? health->on : settings_.com[com].kind != PortSetting::Kind::script)
        watch_[com].health =
            std::make_unique<Health>(*this, com, health ? health->parameters : HealthParameters{});
    port.on_format([this, com](const LineFormat& f) {
        port_baud_[com].store(f.baud, std::memory_order_relaxed);
        trace_.event(clock_.now(), "line %s %s", kComName[com], f.describe().c_str());
    });
    std::string what = port.line().describe();
    {
        std::lock_guard lock(source_mutex_);
        source_[com] = std::string(kComName[com]) + ": " + what;
    }
    char base[16];
    std::snprintf(base, sizeof base, "0x%03X", kComBase[com]);
    say(std::string(kComName[com]) + " (" + base + "): " + what);
    trace_.event(clock_.now(), "port %s %s", kComName[com], Trace::quote(what).c_str());
    // A device waited for says so at once.
    report_problems(com);
}

// Every alarm is traced and counted; the first of each test on the port (of
// each bit's, for the bits) is said at once, with when it came and what was seen.
void PortReport::health_alarm(int com, std::uint32_t alarms, std::uint8_t value, Nanos at) {
    health_failed_[com].store(true, std::memory_order_relaxed);
    for (; alarms; alarms &= alarms - 1) {
        const std::uint32_t alarm = std::uint32_t(1) << std::countr_zero(alarms);
        trace_.event(at, "health %s %s 0x%02X", kComName[com], alarm_name(alarm).c_str(), value);
        if (health_said_[com] & alarm) continue;
        health_said_[com] |= alarm;
        char run[48];
        std::snprintf(run, sizeof run, "%.1f s into the run", double(at) / double(kSecond));
        const std::string wall = wall_time(clock_, at);
        say(std::string(kComName[com]) + ": " +
            alarm_text(watch_[com].health->tests, alarm, value,
                       wall.empty() ? run : wall + " (" + run + ")"));
    }
}

// What the program reads from a device that is not there is no data: said
// the moment it begins, once.
void PortReport::first_read(int com) {
    read_[com] = true;
    const auto away = port_[com]->line().device_away();
    if (!away) return;
    tell(com, "the program reads the port, but " + away->path + " is " + away->state +
                  ": what it reads is not data (" + moment_now() + ")");
}

// Care of the ports while the program waits.
void PortReport::look_after() {
    for (int com = 0; com < 2; ++com)
        if (port_[com]) report_problems(com);
}

void PortReport::report_problems(int com) {
    watch_silence(com);
    std::string problem = port_[com]->line().take_problem();
    if (!problem.empty()) {
        {
            // What backs the port may read differently now (a device opened).
            std::lock_guard lock(source_mutex_);
            source_[com] = std::string(kComName[com]) + ": " + port_[com]->line().describe();
        }
        tell(com, problem);
    }
    check_wait(com);
}

std::string PortReport::moment_now() const { return moment(clock_, clock_.now()); }

void PortReport::set_mode(int com, SerialPort& port, const LineFormat& asked) {
    port.set_line_params(asked);
    const Uart8250& uart = port.uart();
    const std::uint32_t runs = uart.format().baud;
    if (rate_differs(asked.baud, runs))
        tell(com, "asked for " + std::to_string(asked.baud) + " baud, the port runs at " +
                      std::to_string(runs) + " (its clock " + std::to_string(Uart8250::kClockBaud) +
                      " / " + std::to_string(uart.divisor()) + ")");
}

void PortReport::tell(int com, const std::string& text) {
    say(std::string(kComName[com]) + ": " + text);
    trace_.event(clock_.now(), "problem %s %s", kComName[com], Trace::quote(text).c_str());
}

// A device that is there but sends nothing for a while is said to be silent,
// once, and again when it sends.
void PortReport::watch_silence(int com) {
    const PortSetting::Kind kind = settings_.com[com].kind;
    if ((kind != PortSetting::Kind::tty && kind != PortSetting::Kind::network) ||
        clock_.is_virtual())
        return;
    const Nanos t = clock_.now();
    if (!port_[com]->device_there()) {  // away: its loss and return are said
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
void PortReport::heard_again(int com, Nanos at) {
    silence_said_[com] = false;
    char gap[32];
    std::snprintf(gap, sizeof gap, "%.1f", double(at - last_heard_[com]) / double(kSecond));
    tell(com, std::string("bytes again, after ") + gap + " s without (" + moment_now() + ")");
}
bool PortReport::script_pending() const {
    for (int com = 0; com < 2; ++com)
        if (port_[com] && settings_.com[com].kind == PortSetting::Kind::script &&
            !port_[com]->line().finished())
            return true;
    return false;
}

}  // namespace pc
