// The machine's two serial ports, COM1 and COM2 (kComBase), each a
// SerialPort (pc/port: an 8250, its line and its line clock), opened on
// first use. What the
// program reads and writes goes through here (the trace's in/out lines), and
// so does what the lines deliver (the hooks: the trace's rx lines, the
// capture, the source's health tests, the counters the window's title
// shows). Also said here: what backs a port (once, on its first use), a
// device's problems and silences, the first alarm of each health test,
// that the program reads a device that is not there (at its first read),
// and the exit summary (report_at_exit).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pc/base/sha256.h"
#include "pc/clock/clock.h"
#include "pc/display/display.h"
#include "pc/health/source_health.h"
#include "pc/machine/byte_rate.h"
#include "pc/output/journal.h"
#include "pc/output/run_stats.h"
#include "pc/port/serial_port.h"
#include "pc/port/uart8250.h"
#include "pc/settings/settings.h"
#include "pc/trace/trace.h"

namespace pc {

class CaptureFile;
class ProgramEnd;
class WaitLoop;

// Where the ports sit in the I/O space: COM1's eight registers from 0x3F8,
// COM2's from 0x2F8.
constexpr std::array<std::uint16_t, 2> kComBase = {0x3F8, 0x2F8};

class Ports {
public:
    // `end`: how a run that waited for a device as long as PC_WAIT allows
    // ends (none: it waits on).
    Ports(const Settings& settings, const Clock& clock, Trace& trace, ProgramEnd* end = nullptr)
        : settings_(settings), clock_(clock), trace_(trace), end_(end) {
        away_since_.fill(kNever);
    }
    // The capture (PC_CAPTURE) records the first port opened from now on.
    void capture_into(CaptureFile* capture) { capture_ = capture; }

    // 0 for COM1, 1 for COM2, -1 for any other address.
    static int com_of(std::uint16_t address) {
        for (int com = 0; com < 2; ++com)
            if ((address & ~unsigned(Uart8250::kRegisters - 1)) == kComBase[com]) return com;
        return -1;
    }

    // A read of `address` (other addresses read 0xFF). A line status read
    // that finds no data first pauses in `waits` until a character is due
    // (WaitLoop::idle_wait).
    std::uint8_t in(std::uint16_t address, WaitLoop& waits);
    // A write of `address` (other addresses drop it).
    void out(std::uint16_t address, std::uint8_t value);

    // The port, opened now if it is not yet (says what backs it).
    SerialPort& open(int com);
    // The mode command's settings, made by the port's divisor and line
    // control (opened now if it is not yet). A speed that the divisor makes
    // more than 2 % off the one asked for is said, with the speed the port
    // really runs at.
    void set_mode(int com, const LineFormat& asked);
    // The port; nullptr while it is not open.
    SerialPort* port(int com) { return port_[com].get(); }

    // The program waits on purpose (delay, getch): the wait counts in full;
    // once it has ended, the program's time is its own again.
    void waits_on_purpose();
    void wait_ended();
    // The program stops reading the ports (SerialPort::stops_reading)
    // without waiting: a getch that has its key at once.
    void stop_reading();
    // The stand-in PC held the processor for `span` of its own work (opening
    // the window): forgiven on every port, as a stall of the host is.
    void platform_took(Nanos span);
    // Care of the lines while the program waits (see the .cpp file).
    void look_after(bool apply_completed);
    // A device that went away, a speed it refused, a silence: said once. A
    // device away for as long as PC_WAIT allows ends the run here.
    void report_problems(int com);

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
    // came while it was not reading, and of a port the program read, that
    // no byte at all came in (unless `no_data_said`: the run's end said
    // already that its device was not there) or how many of its reads of the
    // received byte found no new one.
    void report_at_exit(bool no_data_said);
    // The figures of each port opened, for PC_STATS.
    std::vector<PortFigures> figures() const;
    // Each port opened as the journal keeps it: what fed it and its counts.
    std::vector<JournalPort> journal_ports() const;

private:
    PortFigures port_figures(int com) const;

    void tell(int com, const std::string& text);
    void first_read(int com);        // the program's first read of the port
    std::string moment_now() const;  // for lines about a device's comings and goings
    void watch_silence(int com);
    void check_wait(int com);
    void heard(int com, Nanos at);
    // Every character a line delivers comes through here (the event hook).
    void on_line_event(int com, const LineEvent& e);
    void health_alarm(int com, std::uint32_t alarms, std::uint8_t value, Nanos at);
    double byte_rate(int com);

    const Settings& settings_;
    const Clock& clock_;
    Trace& trace_;
    ProgramEnd* end_;
    CaptureFile* capture_ = nullptr;
    int capture_com_ = -1;

    std::array<std::unique_ptr<SerialPort>, 2> port_;
    std::array<bool, 2> read_{};  // the program has read the port
    std::uint64_t accesses_ = 0;

    // For the window's title, read on its thread.
    std::array<std::atomic<std::uint64_t>, 2> received_{};
    std::array<std::atomic<std::uint64_t>, 2> line_errors_{};
    std::array<std::atomic<Nanos>, 2> line_char_time_{};  // for the byte rate
    std::mutex source_mutex_;
    std::array<std::string, 2> source_;
    std::atomic<int> selected_{1};
    // The window's byte rate, measured in wall time on the window's thread
    // alone (window_status): the port it counts for, and its samples.
    struct TitleRate {
        int com = -1;
        ByteRate rate;
    } title_rate_;

    // The source's health tests, on the lines they run on (nullptr on the
    // others); which tests' alarms were said, and whether one came (for the title).
    std::array<std::unique_ptr<SourceHealth>, 2> health_;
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
