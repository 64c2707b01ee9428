// An 8250 UART, register for register, as a program polling it sees it.
//
// How it works: the UART owns its registers and does no I/O and reads no
// clock: its port (serial_port.h) brings it up to date before each of the
// program's accesses (catch_up), and it then asks its line for every
// character that completed by then and applies them in order, as the chip
// would have at their own times: a character that completes while data
// ready is still set replaces the held one and sets overrun; a break loads
// 0 and sets break and data ready.
// Reading the receive buffer clears data ready and keeps the character;
// reading the line status clears overrun, break, framing and parity error.
//
// Registers (offset from the base):
//   +0 read: receive buffer, or divisor latch low while LCR bit 7 is set
//      write: transmit holding (dropped: nothing is sent), or divisor low
//   +1 interrupt enable (low 4 bits), or divisor latch high under LCR bit 7
//   +2 read: interrupt identification (always 0x01, none pending)
//   +3 line control    +4 modem control (low 5 bits)
//   +5 line status: bit 0 data ready, 1 overrun, 2 parity, 3 framing,
//      4 break, 5 and 6 transmitter empty (always set: nothing is sent)
//   +6 modem status    +7 scratch
//
// When a write closes the divisor latch (LCR written with bit 7 clear) the
// line is told the new speed and format, if it changed. It starts at 9600
// 8N1, divisor 12. The speed is 115200 / divisor (divisor 0 counts as
// 65536). With fewer than 8 data bits the receive buffer holds only those
// bits, as the chip's does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pc/clock/clock.h"
#include "pc/line/line_source.h"

namespace pc {

class Uart8250 {
public:
    // Called for every line event applied by catch_up(now), with its time.
    using EventHook = std::function<void(const LineEvent&)>;
    // Called whenever the line is told a new speed and format.
    using FormatHook = std::function<void(const LineFormat&)>;

    explicit Uart8250(std::unique_ptr<LineSource> line);

    // A UART takes eight addresses from its base; the registers by offset
    // that the machine's port path looks at (the table above has them all).
    static constexpr int kRegisters = 8;
    static constexpr int kReceiveBuffer = 0;
    static constexpr int kLineStatus = 5;

    // A read and a write of the registers as they stand (the last catch_up).
    // The line status and the received byte, the two reads a polling
    // program makes a character, are inline.
    std::uint8_t read(int offset) {
        offset &= kRegisters - 1;
        if (offset == kLineStatus) {
            const std::uint8_t status = lsr_ | kLsrTransmitterEmpty;
            lsr_ &= std::uint8_t(~kLsrErrors);
            return status;
        }
        if (offset == kReceiveBuffer && !divisor_latch_open()) {
            ++stats_.receive_reads;
            if (!(lsr_ & kLsrDataReady)) ++stats_.receive_reads_no_new;
            lsr_ &= std::uint8_t(~kLsrDataReady);
            return rbr_;
        }
        return read_other(offset);
    }
    void write(int offset, std::uint8_t value);

    // What the mode command does: sets divisor and line control for `format`
    // (keeping the other LCR bits clear) and tells the line. A rate above
    // 115200 sets divisor 1 but the line gets the exact rate asked for, and
    // format() reports it, until the divisor latch is next written.
    void set_line_params(const LineFormat& format);
    // The speed and format the registers select now.
    LineFormat format() const;
    // The divisor latch (1..65536) and the rate it divides.
    std::uint32_t divisor() const;
    static constexpr std::uint32_t kClockBaud = 115200;

    // Data ready, without the side effects of a status read.
    bool data_ready() const { return lsr_ & 0x01; }
    // Applies what the line delivered up to the line time `now`:
    // kMostEventsAtOnce events at most, the rest on the next call. Returns
    // how many were. An access (SerialPort) does this at most four times, so
    // one access applies at most 4 * kMostEventsAtOnce events, some ms of work,
    // and a program between two of them still hears of a signal at once; the
    // events not applied stay in the line, in order.
    static constexpr int kMostEventsAtOnce = 16384;
    // Each event applied goes to `applied` once the registers hold it (a
    // port's observers: no call through the event hook).
    template <class Applied>
    int catch_up(Nanos now, Applied&& applied) {
        int n = 0;
        for (; n < kMostEventsAtOnce; ++n) {
            const auto event = line_->poll(now);
            if (!event) break;
            apply(*event);
            applied(*event);
        }
        return n;
    }
    // The same, each event to the event hook.
    int catch_up(Nanos now) {
        return catch_up(now, [this](const LineEvent& e) {
            if (hook_) hook_(e);
        });
    }
    // Offset 0 reads the divisor latch, not the receive buffer.
    bool divisor_latch_open() const { return lcr_ & 0x80; }
    // When the next character will complete (see LineSource::next_event_time).
    Nanos next_event_time() const { return line_->next_event_time(); }

    LineSource& line() { return *line_; }
    void set_event_hook(EventHook hook) { hook_ = std::move(hook); }
    void set_format_hook(FormatHook hook) { format_hook_ = std::move(hook); }
    // Called for every overrun, with the line times between which the lost
    // character could have been read: from the character before the one
    // that overran (the one held, or lost in the line) to that one.
    using OverrunHook = std::function<void(Nanos held_since, Nanos at)>;
    void set_overrun_hook(OverrunHook hook) { overrun_hook_ = std::move(hook); }

    struct Stats {
        std::uint64_t received = 0;  // characters and breaks delivered by the line
        std::uint64_t overruns = 0;  // characters lost in the UART or before it
        std::uint64_t breaks = 0;
        std::uint64_t framing = 0;  // framing and parity errors
        // Reads of the receive buffer, and those of them that found no
        // character that had not been read before (data ready was clear).
        std::uint64_t receive_reads = 0;
        std::uint64_t receive_reads_no_new = 0;
        // When the last overrun and the last break happened (line time),
        // kNever while there has been none.
        Nanos last_overrun = kNever;
        Nanos last_break = kNever;
    };
    const Stats& stats() const { return stats_; }

private:
    // Line status bits.
    static constexpr std::uint8_t kLsrDataReady = 0x01;
    static constexpr std::uint8_t kLsrOverrun = 0x02;
    static constexpr std::uint8_t kLsrParity = 0x04;
    static constexpr std::uint8_t kLsrFraming = 0x08;
    static constexpr std::uint8_t kLsrBreak = 0x10;
    static constexpr std::uint8_t kLsrTransmitterEmpty = 0x60;
    static constexpr std::uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;

    std::uint8_t read_other(int offset) const;
    void apply(const LineEvent& e);
    void overrun(Nanos at);
    void line_format_changed();

    std::unique_ptr<LineSource> line_;
    EventHook hook_;
    FormatHook format_hook_;
    OverrunHook overrun_hook_;
    Nanos last_event_at_ = kNever;  // the last character applied, line time
    Stats stats_;
    LineFormat told_;               // what the line was last told
    std::uint32_t exact_baud_ = 0;  // a rate the divisor cannot express, 0 = none

    std::uint8_t rbr_ = 0;
    std::uint8_t ier_ = 0;
    std::uint8_t lcr_ = 0x03;
    std::uint8_t mcr_ = 0;
    std::uint8_t lsr_ = 0x60;
    std::uint8_t scr_ = 0;
    std::uint8_t dll_ = 12;
    std::uint8_t dlm_ = 0;
};

}  // namespace pc
