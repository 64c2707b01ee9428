// The two serial ports: COM1 at 0x3F8-0x3FF and COM2 at 0x2F8-0x2FF, each
// an 8250 with its line and its line clock, opened on first use. What the
// program reads and writes goes through here (the trace's in/out lines), and
// so does what the lines deliver (the hooks: the trace's rx lines, the
// capture, the counters the window's title shows). Also said here: what
// backs a port (once, on its first use), a device's problems and silences,
// and at exit each port's overruns and breaks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pc/clock/clock.h"
#include "pc/display/display.h"
#include "pc/machine/line_clock.h"
#include "pc/machine/settings.h"
#include "pc/output/run_stats.h"
#include "pc/trace/trace.h"
#include "pc/uart/uart8250.h"

namespace pc {

class CaptureFile;

class Ports {
public:
    Ports(const Settings& settings, const Clock& clock, Trace& trace)
        : settings_(settings), clock_(clock), trace_(trace) {}
    // The capture (PC_CAPTURE) records the first port opened from now on.
    void capture_into(CaptureFile* capture) { capture_ = capture; }

    // 0 for COM1, 1 for COM2, -1 for any other address.
    static int com_of(std::uint16_t port) {
        if ((port & ~7u) == 0x3F8) return 0;
        if ((port & ~7u) == 0x2F8) return 1;
        return -1;
    }

    // A read of `port` (other addresses read 0xFF). A line status read that
    // finds no data first calls pause(com), which waits until a character
    // is due (WaitLoop::idle_wait).
    template <typename Pause>
    std::uint8_t in(std::uint16_t port, Pause pause);
    // A write of `port` (other addresses drop it).
    void out(std::uint16_t port, std::uint8_t value);

    // The port's UART, opened now if it is not yet (says what backs it).
    Uart8250& open(int com);
    // The port's UART and line clock; nullptr while it is not open.
    Uart8250* uart(int com) { return uart_[com].get(); }
    LineClock* line_clock(int com) { return line_clock_[com].get(); }

    // The program waits on purpose (delay, getch): the gap counts in full.
    void waits_on_purpose();
    // When the next character of any open line completes, in machine time.
    Nanos next_character() const;
    // Care of the lines while the program waits (see the .cpp file).
    void look_after(bool apply_completed);
    // A device that went away, a speed it refused, a silence: said once.
    void report_problems(int com);

    // The window's title: what backs the selected port and its health.
    WindowStatus window_status(const char* program);
    // At exit: a port that saw overruns or breaks says how many, and when the last was.
    void report_line_errors();
    // The figures of each port opened, for PC_STATS.
    std::vector<PortFigures> figures() const;

private:
    void tell(int com, const std::string& text);
    std::string moment_now() const;  // for lines about a device's comings and goings
    void watch_silence(int com);
    void heard(int com, Nanos at);
    void on_line_event(int com, const LineEvent& e);
    double byte_rate(int com);

    const Settings& settings_;
    const Clock& clock_;
    Trace& trace_;
    CaptureFile* capture_ = nullptr;
    int capture_com_ = -1;

    std::array<std::unique_ptr<LineClock>, 2> line_clock_;
    std::array<std::unique_ptr<Uart8250>, 2> uart_;
    std::uint64_t accesses_ = 0;

    // For the window's title, read on its thread.
    std::array<std::atomic<std::uint64_t>, 2> received_{};
    std::array<std::atomic<std::uint64_t>, 2> line_errors_{};
    std::array<std::atomic<Nanos>, 2> line_char_time_{};  // for the byte rate
    std::mutex source_mutex_;
    std::array<std::string, 2> source_;
    std::atomic<int> selected_{1};

    // A device that sends nothing: when it last sent, and whether its
    // silence was said.
    std::array<Nanos, 2> last_heard_{};
    std::array<bool, 2> silence_said_{};
};

template <typename Pause>
std::uint8_t Ports::in(std::uint16_t port, Pause pause) {
    const int com = com_of(port);
    std::uint8_t value = 0xFF;
    if (com >= 0) {
        Uart8250& u = open(com);
        selected_.store(com, std::memory_order_relaxed);
        const int offset = port & 7;
        // A status read that finds data reads the registers as that look
        // found them: a second look would let another character land.
        if (offset == 5 && u.data_ready()) {
            value = u.read_registers(offset);
        } else {
            // A status read that finds no data pauses until the next
            // character is due: a program polling the line would otherwise
            // spin a core for nothing.
            if (offset == 5) pause(com);
            value = u.read(offset);
        }
        if (offset == 0 && !u.divisor_latch_open()) line_clock_[com]->taken(u.next_event_time());
        // A loop that never waits still hears of a device's problems, every
        // 1024 accesses (the line clock hears of a new character time
        // through the pace hook).
        if ((++accesses_ & 0x3FF) == 0) report_problems(com);
    }
    if (trace_.enabled()) trace_.event(clock_.now(), "in 0x%03X 0x%02X", port, value);
    return value;
}

}  // namespace pc
