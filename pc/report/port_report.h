// What the operator hears of the serial ports, made once for both: what
// backs a port (once, when it is opened), a device's problems and silences,
// the first alarm of each health test, that the program reads a device that
// is not there (at its first read), a run that waited for its device as
// long as PC_WAIT allows, the exit summary (report_at_exit), the window's
// title (window_status) and what the journal and PC_STATS keep of each port.
//
// It hears of the ports, never the other way round: the machine's assembly
// registers its observers on each port it opens (counts, trace, health: see
// pc/port/port_observer.h) and tells it of the program's accesses and of
// each wait's care of the lines (look_after).
//
// Its parts, by concern: port_report.cpp (a port opened, its problems and
// silences, health alarms, the mode command's speed), device_waits.cpp (a
// device waited for, PC_WAIT's end), exit_summary.cpp, window_title.cpp,
// journal_ports.cpp (what the journal and PC_STATS keep of each port), and
// port_observers.h (what hears each character).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pc/base/sha256.h"
#include "pc/clock/clock.h"
#include "pc/display/display.h"
#include "pc/health/source_health.h"
#include "pc/output/journal.h"
#include "pc/output/run_stats.h"
#include "pc/port/port_observer.h"
#include "pc/port/serial_port.h"
#include "pc/report/byte_rate.h"
#include "pc/settings/settings.h"
#include "pc/trace/trace.h"

namespace pc {

class ProgramEnd;

class PortReport {
public:
    // `end`: how a run that waited for a device as long as PC_WAIT allows
    // ends (none: it waits on).
    PortReport(const Settings& settings, const Clock& clock, Trace& trace,
               ProgramEnd* end = nullptr);
    ~PortReport();
    PortReport(const PortReport&) = delete;
    PortReport& operator=(const PortReport&) = delete;

    // The port `com` is about to be made: a replayed file is read for the
    // journal's digest before its line starts.
    void opening(int com);
    // The port `com` was made: what backs it is said, its format changes
    // are traced, and a device waited for says so at once.
    void opened(int com, SerialPort& port);
    // What is to hear of each character the port applies, registered by the
    // assembly in this order: the title's counts (and the end of a silence
    // said), the trace's rx lines, and the health tests where they run on
    // this port (nullptr where they do not).
    PortObserver& counts(int com);
    PortObserver& traced(int com);
    PortObserver* health(int com);

    // The program accessed the port: the one the title shows from now on.
    // At its first read a device not there is said; a loop that never
    // waits still hears of a device's problems, every 1024 reads.
    void accessed(int com, bool read) {
        selected_.store(com, std::memory_order_relaxed);
        if (!read) return;
        if (!read_[com]) [[unlikely]]
            first_read(com);
        if ((++reads_ & 0x3FF) == 0) [[unlikely]]
            report_problems(com);
    }
    // Care of the ports while the program waits: each port's problems.
    void look_after();
    // Before the program first uses port `com` (opened): whether its device
    // is there; a device missing or held is waited for until it is, and the
    // run ends here with kExitUnavailable once PC_WAIT has passed.
    bool device_there(int com);
    // Before an auto port opens: whether a USB serial device is present to
    // pick; none is waited for as a missing device is (said once, PC_WAIT).
    bool usb_device_present(int com);
    // The program's first use of port `com` waits for its device (true)
    // or has it (false): a run that ends by itself in that wait (its stop)
    // used the port and had nothing from it, as one that read it.
    void awaiting(int com, bool now) { awaiting_[com] = now; }
    // A line about the port, on stderr and in the trace.
    void tell(int com, const std::string& text);
    // When it is, for the lines about a device's comings and goings.
    std::string moment_now() const;
    // The mode command's settings on `port`, made by its divisor and line
    // control. A speed that the divisor makes more than 2 % off the one
    // asked for is said, with the speed the port really runs at.
    void set_mode(int com, SerialPort& port, const LineFormat& asked);

    // The window's title: what backs the selected port and its health.
    WindowStatus window_status(const char* program);
    // A port's scripted line still has items to come.
    bool script_pending() const;
    // The program read a port that no byte at all came in on: what it
    // computed from it is not data.
    bool read_no_data() const;
    // A health test raised an alarm on a port's source.
    bool health_alarmed() const;
    // The exit summary, per port: the faults (overruns while the program
    // polled, breaks: how many, and when the last was), the characters that
    // came while it was not reading, how many times its device was lost
    // during the run, and of a port the program read, that no byte at all
    // came in or how many of its reads of the received byte found no new
    // one (the first two not when `no_data_said`: the run's end said
    // already that its device was not there).
    void report_at_exit(bool no_data_said);
    // The figures of each port opened, for PC_STATS.
    std::vector<PortFigures> figures() const;
    // Each port opened as the journal keeps it: what fed it and its counts.
    std::vector<JournalPort> journal_ports() const;

private:
    class Counts;
    class Traced;
    class Health;
    struct Watch {
        std::unique_ptr<Counts> counts;
        std::unique_ptr<Traced> traced;
        std::unique_ptr<Health> health;
    };

    PortFigures port_figures(int com) const;
    void report_problems(int com);
    void first_read(int com);
    void watch_silence(int com);
    void check_wait(int com);
    void give_up_when_due(int com, const std::string& what, const std::string& why);
    // A character came in at `at`: the end of a silence said is said.
    void heard(int com, Nanos at) {
        if (silence_said_[com]) [[unlikely]]
            heard_again(com, at);
        last_heard_[com] = std::max(last_heard_[com], at);
    }
    void heard_again(int com, Nanos at);
    void health_alarm(int com, std::uint32_t alarms, std::uint8_t value, Nanos at);
    double byte_rate(int com);

    const Settings& settings_;
    const Clock& clock_;
    Trace& trace_;
    ProgramEnd* end_;

    std::array<SerialPort*, 2> port_{};
    std::array<Watch, 2> watch_;
    std::array<bool, 2> read_{};      // the program has read the port
    std::array<bool, 2> awaiting_{};  // its first use waits for the device
    std::uint64_t reads_ = 0;

    // For the window's title, read on its thread.
    std::array<std::atomic<std::uint64_t>, 2> received_{};
    std::array<std::atomic<std::uint64_t>, 2> line_errors_{};
    std::array<std::atomic<std::uint32_t>, 2> port_baud_{};  // as the program set the port
    std::mutex source_mutex_;
    std::array<std::string, 2> source_;
    std::atomic<int> selected_{1};
    // The window's byte rate, measured in wall time on the window's thread
    // alone (window_status): the port it counts for, and its samples.
    struct TitleRate {
        int com = -1;
        ByteRate rate;
    } title_rate_;

    // Which health tests' alarms were said, and whether one came (for the title).
    std::array<std::uint32_t, 2> health_said_{};
    std::array<std::atomic<bool>, 2> health_failed_{};

    // A device that sends nothing: when it last sent, and whether its
    // silence was said.
    std::array<Nanos, 2> last_heard_{};
    std::array<bool, 2> silence_said_{};
    // Since when (machine time) a port's device has been away; kNever while it is there.
    std::array<Nanos, 2> away_since_{};

    // For the journal: a replayed file's digest, read before its line
    // starts, and what fed each port once it is known (asked for again and
    // again while the run goes on: a device's is looked up in the system).
    std::array<std::optional<FileDigest>, 2> replay_digest_;
    mutable std::array<std::optional<PortSource>, 2> journal_source_;
};

}  // namespace pc
