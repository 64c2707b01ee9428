// One serial port of the machine: its 8250 (uart8250.h), the line behind it
// (pc/line) and the line's clock (line_clock.h), which forgives the host's
// stalls. The port drives the other two: at each of the program's accesses
// it takes one look of the line's clock, has the line take in what its
// device sent (LineSource::service, the one place a device is read) and
// the UART apply what completed by then; the UART does no I/O and reads no
// clock. A look before the line has anything (LineSource::quiet_until)
// asks it nothing. It owns the rules of a status read (read), and it is what the wait
// loop asks before it sleeps: what to sleep on for this port, until when,
// and whether a character coming in ends the wait (ask). Times it hands out
// are the machine's; what the line and the UART deal in is line time, and
// the port turns one into the other.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/line/line_source.h"
#include "pc/port/line_clock.h"
#include "pc/port/port_observer.h"
#include "pc/port/uart8250.h"

namespace pc {

// What the machine waits for, as far as a port must know.
struct PortWait {
    // A status read found no data: the program looks again as soon as a
    // character is due.
    bool data = false;
    // With data: the port polled gathers (SerialPort::gathers_for), so
    // neither a character coming in nor one coming due ends the wait.
    bool gathering = false;
    // Without data (a wait on purpose): a device's characters are taken in
    // no sooner than this, machine time, so that they keep their arrival
    // times without a wake-up for every one.
    Nanos take_in_from = 0;
};

// What a port asks of the sleep: its answer to SerialPort::ask.
struct PortAsk {
    int fd = -1;                       // a descriptor to sleep on too; -1: none
    Nanos wake_by = kNever;            // machine time the sleep must end by
    bool character_ends_wait = false;  // a character due by now ends the wait at once
};

// The port's overruns, told apart by what the program did meanwhile: those
// of characters that came while it was not reading the port (from a delay
// or a wait for a key, or the port's opening, until it next asks the line
// status; a program that reads the received byte without asking never
// polls), which a real 8250 loses too, by the program's own design; and
// those that arose while it was polling: a fault (of the source, of the
// host, or of a program too slow for its line).
struct OverrunSplit {
    std::uint64_t not_reading = 0;
    std::uint64_t polling = 0;
    Nanos last_polling = kNever;  // line time of the last one while polling
};

// What a register read gave the program.
struct RegisterRead {
    // Nothing: a line status read that found no data. The program would
    // spin a core polling for it, so the caller pauses first
    // (WaitLoop::idle_wait) and then reads with status_after_pause().
    std::optional<std::uint8_t> value;
    bool line_status = false;  // the register read was the line status
};

class SerialPort {
public:
    // `machine`: the machine's clock, which the line's clock follows.
    SerialPort(const Clock& machine, std::unique_ptr<LineSource> line);
    ~SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The program's accesses, by register offset (Uart8250's table). A line
    // status read marks the port as polled again (status_read); a read of
    // the received byte hands the line's clock its next character (taken),
    // and in real time takes as its own the look of a status read just
    // before it that found data.
    RegisterRead read(int reg);
    // The same read with no aggregate to build (every access of a polling
    // program makes one): false where read() gives nothing, `value` then
    // left as it was.
    bool read_into(int reg, std::uint8_t& value);
    std::uint8_t status_after_pause();
    void write(int reg, std::uint8_t value);
    // The mode command's speed and format (Uart8250::set_line_params).
    void set_line_params(const LineFormat& format);

    Uart8250& uart() { return uart_; }
    const Uart8250& uart() const { return uart_; }
    // The line, for a call that may change what it holds or when: the
    // next access asks it again (quiet_until_).
    LineSource& line() {
        quiet_until_ = kLongAgo;
        return uart_.line();
    }
    const LineSource& line() const { return *line_; }
    const LineClock& line_clock() const { return clock_; }

    // Every character applied from now on goes to `observer` too, after
    // those registered before it (port_observer.h).
    void watch(PortObserver& observer) { observers_.push_back(&observer); }
    // Called after the line's clock has heard of a new speed and format.
    void on_format(std::function<void(const LineFormat&)> hook);

    // The one question of the wait loop, at machine time `now`.
    PortAsk ask(const PortWait& wait, Nanos now) const;
    // When the next character completes, machine time (kNever: none known).
    Nanos next_character() const { return clock_.to_machine(uart_.next_event_time()); }
    // How long a status read that finds no data pauses at least (DeviceFeed).
    Nanos gathers_for() const;

    // The program waits on purpose: the time until the wait ends counts in full.
    void waits_on_purpose() {
        found_data_ = false;
        clock_.waits();
    }
    // The wait on purpose is over: the program runs again.
    void wait_ended() { clock_.resumes(); }
    // The time the stand-in PC spends on its own bookkeeping (the trace's
    // running total), forgiven on the line.
    void count_own_time(const Nanos* total) { clock_.count_own_time(total); }
    // The stand-in PC held the processor for `span` of its own work.
    void platform_took(Nanos span) { clock_.platform_took(span); }
    // The program stops reading the port on purpose (delay, getch); it
    // polls again from its next line status read (status_read). A port
    // opened is not polled until then either.
    void stops_reading();
    void status_read();
    const OverrunSplit& overruns() const { return overruns_; }
    // A pause that should have ended at `until` (or when a character came
    // due, if sooner) ended at `woke`: the lateness is forgiven.
    void pause_ended(Nanos until, Nanos woke);
    // The program has taken a character from the receive buffer.
    void taken() { clock_.taken(uart_.next_event_time()); }
    // Care of the line while the program waits: the line's background work,
    // and with `apply` what has completed is applied to the registers.
    void look_after(bool apply);
    // A device is there to feed the port: its descriptor is open (not a
    // line of our own, nor a device that is away).
    bool device_there() const { return line_->wait_fd() >= 0; }

    // A line time as machine time.
    Nanos to_machine(Nanos line_time) const { return clock_.to_machine(line_time); }

private:
    // One of the program's looks: the line takes in what its device sent and
    // the registers are brought up to date with it.
    void update();
    // The UART applies what completed by `now`, each event told to the observers.
    int catch_up(Nanos now);
    void overran(Nanos held_since, Nanos at);

    LineClock clock_;
    const LineSource* line_;  // the UART's, for the const questions
    Uart8250 uart_;
    Nanos pace_ = 0;  // the line's character time as the clock was last told it
    std::vector<PortObserver*> observers_;
    // Until this line time the line has nothing for an access
    // (LineSource::quiet_until, as it said after the last look).
    Nanos quiet_until_ = kLongAgo;
    // The last access was a status read that found data, with no wait since:
    // a receive buffer read now is the same pass of the program's.
    bool found_data_ = false;

    // Line times from which the program did not poll the port, until its
    // next status read: the stretch still open (kNever: it reads), and the last
    // few closed ones, oldest first. An overrun whose character could have
    // been read in one of them is of the program's making.
    Nanos not_reading_since_;
    std::deque<std::pair<Nanos, Nanos>> not_reading_;
    OverrunSplit overruns_;
};

}  // namespace pc
