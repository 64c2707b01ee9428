// What the operator hears of the serial ports.
#include "pc/report/port_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "pc/end/program_end.h"
#include "pc/line/line_factory.h"
#include "pc/operator/operator_lines.h"
#include "pc/port/ports.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

const char* const kComName[2] = {"COM1", "COM2"};

// A device that sends nothing for this long is said to be silent, once.
constexpr Nanos kSilenceNoted = 5 * kSecond;

}  // namespace

// Every character the line delivers: counted for the title, and heard.
class PortReport::Counts final : public PortObserver {
public:
    Counts(PortReport& report, int com) : report_(report), com_(com) {}
    void applied(const LineEvent& e, Nanos at) override {
        // This thread alone counts: a plain store, not a locked add a character.
        auto& received = report_.received_[com_];
        received.store(received.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        report_.heard(com_, at);
        if (e.kind != LineEventKind::byte || e.lost_before)
            report_.line_errors_[com_].fetch_add(
                (e.kind != LineEventKind::byte ? 1 : 0) + (e.lost_before ? 1 : 0),
                std::memory_order_relaxed);
    }

private:
    PortReport& report_;
    const int com_;
};

// Every character the line delivers, as the trace's rx lines.
class PortReport::Traced final : public PortObserver {
public:
    Traced(Trace& trace, int com) : trace_(trace), com_(com) {}
    void applied(const LineEvent& e, Nanos at) override {
        const char* lost = e.lost_before ? " lost" : "";
        switch (e.kind) {
            case LineEventKind::byte:
                trace_.received(at, kComName[com_], e.value, e.lost_before);
                break;
            case LineEventKind::brk: trace_.event(at, "rx %s break%s", kComName[com_], lost); break;
            case LineEventKind::framing_error:
            case LineEventKind::parity_error:
                trace_.event(at, "rx %s %s 0x%02X%s", kComName[com_],
                             e.kind == LineEventKind::framing_error ? "ferr" : "perr", e.value,
                             lost);
                break;
        }
    }

private:
    Trace& trace_;
    const int com_;
};

// The source's health tests, on every character.
class PortReport::Health final : public PortObserver {
public:
    Health(PortReport& report, int com, const HealthParameters& parameters)
        : report_(report), com_(com), tests(parameters) {}
    // A break or a damaged character is no value of the source's, and what
    // comes after it does not follow on from what came before.
    void applied(const LineEvent& e, Nanos at) override {
        if (e.kind != LineEventKind::byte) {
            tests.interrupt();
        } else if (const std::uint32_t alarms = tests.feed(e.value)) {
            report_.health_alarm(com_, alarms, e.value, at);
        }
    }

private:
    PortReport& report_;
    const int com_;

public:
    SourceHealth tests;
};

PortReport::PortReport(const Settings& settings, const Clock& clock, Trace& trace, ProgramEnd* end)
    : settings_(settings), clock_(clock), trace_(trace), end_(end) {
    away_since_.fill(kNever);
}

PortReport::~PortReport() = default;

PortObserver& PortReport::counts(int com) { return *watch_[com].counts; }
PortObserver& PortReport::traced(int com) { return *watch_[com].traced; }
PortObserver* PortReport::health(int com) { return watch_[com].health.get(); }

void PortReport::opening(int com) {
    // The journal names a replay by its content, read before its line starts.
    if (!settings_.journal_path.empty() && settings_.com[com].kind == PortSetting::Kind::file)
        if (auto digest = digest_file(settings_.com[com].path)) replay_digest_[com] = *digest;
}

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

// PC_WAIT: a device away for as long as it allows ends the run.
void PortReport::check_wait(int com) {
    if (!settings_.wait_limit) return;
    const auto away = port_[com]->line().device_away();
    if (!away) {
        away_since_[com] = kNever;
        return;
    }
    if (away_since_[com] == kNever) away_since_[com] = clock_.now();
    give_up_when_due(com, away->path, away->why);
}

// Ends the run when `what` has been waited for (since away_since_) as long
// as PC_WAIT allows.
void PortReport::give_up_when_due(int com, const std::string& what, const std::string& why) {
    const Nanos t = clock_.now();
    if (!settings_.wait_limit || t - away_since_[com] < *settings_.wait_limit || !end_) return;
    const std::string setting = "PC_WAIT=" + settings_.wait_text;
    // Not waited for at all: what is away has been said.
    if (*settings_.wait_limit == 0)
        end_->unavailable(std::string(kComName[com]) + ": " + what + " not waited for (" + setting +
                          ")");
    char waited[32];
    std::snprintf(waited, sizeof waited, "%.1f s", double(t - away_since_[com]) / double(kSecond));
    end_->unavailable(std::string(kComName[com]) + ": gave up waiting for " + what + " after " +
                      waited + " (" + setting + "): " + why);
}

bool PortReport::device_there(int com) {
    check_wait(com);
    return !port_[com]->line().device_away();
}

// auto with no USB serial device present is waited for as a missing device
// is: said once, with the devices there are, and given up after PC_WAIT.
bool PortReport::usb_device_present(int com) {
    const auto devices = list_serial_devices(settings_.device_roots);
    for (const SerialDevice& d : devices) {
        if (!d.usb) continue;
        away_since_[com] = kNever;
        return true;
    }
    const char* const what = "a USB serial device (auto)";
    if (away_since_[com] == kNever) {
        away_since_[com] = clock_.now();
        const bool waits = settings_.wait_limit != Nanos(0);
        tell(com, std::string(waits ? "waiting for " : "") + what + ": none is present (" +
                      moment_now() + ")\n" + describe_serial_devices(devices));
    }
    give_up_when_due(com, what, "none was plugged in");
    return false;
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

WindowStatus PortReport::window_status(const char* program) {
    WindowStatus s;
    s.program = program ? program : "";
    const int com = selected_.load(std::memory_order_relaxed);
    {
        std::lock_guard lock(source_mutex_);
        s.source =
            source_[com].empty() ? std::string(kComName[com]) + ": not opened" : source_[com];
    }
    s.bytes_per_second = byte_rate(com);
    s.port_baud = port_baud_[com].load(std::memory_order_relaxed);
    const PortSetting::Kind kind = settings_.com[com].kind;
    s.sent_by_device = kind == PortSetting::Kind::tty || kind == PortSetting::Kind::network;
    s.line_errors = line_errors_[com].load(std::memory_order_relaxed);
    s.received = received_[com].load(std::memory_order_relaxed);
    s.health_failed = health_failed_[com].load(std::memory_order_relaxed);
    return s;
}

// Called on the window thread only: the rate is measured in wall time.
double PortReport::byte_rate(int com) {
    if (title_rate_.com != com) title_rate_.rate.reset();
    title_rate_.com = com;
    return title_rate_.rate.update(monotonic_now(), received_[com].load(std::memory_order_relaxed));
}

bool PortReport::script_pending() const {
    for (int com = 0; com < 2; ++com)
        if (port_[com] && settings_.com[com].kind == PortSetting::Kind::script &&
            !port_[com]->line().finished())
            return true;
    return false;
}

namespace {

// Where a port's characters come from, in the lines of the exit summary.
std::string source_name(const PortSetting& setting) {
    switch (setting.kind) {
        case PortSetting::Kind::tty: return setting.auto_pick ? "auto" : shown_path(setting.path);
        case PortSetting::Kind::file: return shown_path(setting.path);
        case PortSetting::Kind::sim: return "the simulated source";
        case PortSetting::Kind::script: return "the scripted line";
        case PortSetting::Kind::silent: return "the silent line";
        case PortSetting::Kind::network: return shown(setting.address.text());
    }
    return {};
}

}  // namespace

bool PortReport::health_alarmed() const {
    for (int com = 0; com < 2; ++com)
        if (health_said_[com]) return true;
    return false;
}

bool PortReport::read_no_data() const {
    for (int com = 0; com < 2; ++com) {
        if (!port_[com] || !(read_[com] || awaiting_[com])) continue;
        const auto& st = port_[com]->uart().stats();
        if (st.received == st.breaks) return true;
    }
    return false;
}

void PortReport::report_at_exit(bool no_data_said) {
    for (int com = 0; com < 2; ++com) {
        if (!port_[com]) continue;
        const SerialPort& p = *port_[com];
        const auto& st = p.uart().stats();
        const auto tell_at_exit = [com](const std::string& text) {
            say(std::string(kComName[com]) + ": " + text);
        };
        const auto at = [&](Nanos line_time) { return moment(clock_, p.to_machine(line_time)); };
        // Faults: overruns while the program polled, breaks.
        std::string text;
        const auto count = [&](std::uint64_t n, const std::string& one, const std::string& many,
                               Nanos last) {
            if (n == 0) return;
            if (!text.empty()) text += "; ";
            text += std::to_string(n) + " " + (n == 1 ? one : many) + ", the last at " + at(last);
        };
        const OverrunSplit& overruns = p.overruns();
        count(overruns.polling, "overrun while the program polled the port (a character lost)",
              "overruns while the program polled the port (characters lost)",
              overruns.last_polling);
        count(st.breaks, "break", "breaks", st.last_break);
        if (!text.empty()) tell_at_exit(text);
        if (health_said_[com]) tell_at_exit(alarm_summary(watch_[com].health->tests));
        if (overruns.not_reading > 0)
            tell_at_exit(std::to_string(overruns.not_reading) +
                         (overruns.not_reading == 1 ? " character" : " characters") +
                         " came while the program was not reading (its delays and key waits)");
        // A device lost and back: what the program read meanwhile is not
        // data (a run that gave up waiting for it has said so).
        if (const std::uint64_t lost = p.line().times_lost(); lost > 0 && !no_data_said)
            tell_at_exit(source_name(settings_.com[com]) + " was lost " + std::to_string(lost) +
                         (lost == 1 ? " time" : " times") +
                         " during the run: what the program read while it was away is not data");
        if (!read_[com] && !awaiting_[com]) continue;
        // What the program read: nothing at all, or bytes read more than once.
        if (st.received == st.breaks) {
            if (no_data_said) continue;
            tell_at_exit("no byte came in from " + source_name(settings_.com[com]) +
                         " during the run: what the program computed from this port is not data");
        } else if (st.receive_reads_no_new > 0) {
            std::string reads = std::to_string(st.receive_reads_no_new) + " of " +
                                std::to_string(st.receive_reads) +
                                " reads of the received byte found no new one";
            const Nanos char_time = port_[com]->line().char_time();
            if (char_time > 0 && char_time != kNever)
                reads += " (the line brings " +
                         std::to_string((kSecond + char_time / 2) / char_time) + " bytes a second)";
            tell_at_exit(reads);
        }
    }
}

namespace {

// What fed a port: its setting, and what the system knows of a device.
PortSource port_source(const PortSetting& setting, const LineSource& line, const SerialRoots& roots,
                       const std::optional<FileDigest>& digest) {
    PortSource s;
    // Bytes the stand-in PC made up itself, not a source's.
    s.simulated =
        setting.kind == PortSetting::Kind::sim || setting.kind == PortSetting::Kind::script;
    s.text = line.describe();
    switch (setting.kind) {
        case PortSetting::Kind::sim:
            s.kind = "sim";
            if (setting.seeded) s.seed = setting.seed;
            s.baud = setting.baud;
            break;
        case PortSetting::Kind::file: {
            s.kind = "file";
            s.path = setting.path;
            struct stat st {};
            if (digest) {
                s.size = digest->size;
                s.sha256 = digest->sha256;
            } else if (::stat(setting.path.c_str(), &st) == 0) {
                s.size = std::uint64_t(st.st_size);
            }
            break;
        }
        case PortSetting::Kind::script: s.kind = "script"; break;
        case PortSetting::Kind::silent: s.kind = "silent"; break;
        case PortSetting::Kind::network:
            s.kind = setting.address.com_port ? "rfc2217" : "tcp";
            s.address = setting.address.text();
            break;
        case PortSetting::Kind::tty: {
            s.kind = "device";
            s.path = setting.auto_pick ? "auto" : setting.path;
            // The device it leads to, found by where both names lead (auto
            // picks again: the one USB serial device).
            namespace fs = std::filesystem;
            const auto devices = list_serial_devices(roots);
            std::string path = setting.path;
            if (setting.auto_pick) {
                const auto picked = pick_auto_device(devices);
                path = picked ? *picked : std::string();
            }
            std::error_code ec;
            const fs::path wanted = fs::canonical(path, ec);
            if (path.empty() || ec) break;
            for (const SerialDevice& d : devices) {
                std::error_code dec;
                if (fs::canonical(d.path, dec) != wanted || dec) continue;
                s.device = d.path;
                if (!d.by_id.empty()) s.by_id = d.by_id.front();
                s.driver = d.driver;
                if (d.usb) s.usb_id = d.vendor_id + ":" + d.product_id;
                s.product = d.product;
                s.serial = d.serial;
                break;
            }
            break;
        }
    }
    return s;
}

}  // namespace

PortFigures PortReport::port_figures(int com) const {
    SerialPort& p = *port_[com];
    return {kComName[com],
            p.line_clock().forgiven(),
            p.line_clock().largest_gap(),
            p.uart().stats(),
            watch_[com].health ? &watch_[com].health->tests : nullptr,
            p.line().driver_counts(),
            p.overruns()};
}

std::vector<JournalPort> PortReport::journal_ports() const {
    std::vector<JournalPort> out;
    for (int com = 0; com < 2; ++com) {
        if (!port_[com]) continue;
        const LineSource& line = port_[com]->line();
        std::optional<PortSource>& known = journal_source_[com];
        PortSource source = known ? *known
                                  : port_source(settings_.com[com], line, settings_.device_roots,
                                                replay_digest_[com]);
        // A device away is looked up again until it is there.
        if (!known && (source.kind != "device" || port_[com]->device_there())) known = source;
        source.text = line.describe();  // a device opened changes it
        out.push_back({port_figures(com), std::move(source), line.times_lost()});
    }
    return out;
}

std::vector<PortFigures> PortReport::figures() const {
    std::vector<PortFigures> out;
    for (int com = 0; com < 2; ++com)
        if (port_[com]) out.push_back(port_figures(com));
    return out;
}

}  // namespace pc
