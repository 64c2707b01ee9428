// A serial port: its UART, its line and the line's clock.
#include "pc/port/serial_port.h"

#include <algorithm>
#include <utility>

namespace pc {

namespace {

// Closed stretches of not reading kept: an overrun reaches back only to the
// character before it, which a program that polls reads within a status
// read or two; one held longer than this many stretches counts as a fault,
// the side that is said.
constexpr std::size_t kStretchesKept = 16;

}  // namespace

SerialPort::SerialPort(const Clock& machine, std::unique_ptr<LineSource> line)
    : clock_(machine, line->is_simulated()),
      line_(line.get()),
      uart_(std::move(line)),
      // A line's characters are made from the machine's start on, a
      // simulated source's too: those before the port was opened were not
      // polled for.
      not_reading_since_(0) {
    clock_.set_char_time(line_->char_time());
    uart_.line().set_machine_clock(machine);
    if (const DeviceFeed* feed = line_->device_feed()) clock_.count_line_work(feed->work_time());
    uart_.set_overrun_hook([this](Nanos held_since, Nanos at) { overran(held_since, at); });
    on_format({});
}

void SerialPort::update() {
    // Applying a backlog takes time of its own, during which more
    // characters complete: catch up until the registers show "now". A tty's
    // clock forgives that time whole (LineClock::look_again), so its line
    // time does not move and there is nothing more to apply; a line of our
    // own makes characters meanwhile and is looked at again. A few rounds at
    // most, so that a line faster than its events can be applied (a very
    // high rate with a costly hook) cannot hold the program here.
    constexpr int kRounds = 4;
    Nanos now = clock_.look();
    // The common access of a polling program: nothing on the line yet.
    if (now < quiet_until_) return;
    for (int round = 0; round < kRounds; ++round) {
        uart_.line().service(now);
        const int applied = catch_up(now);
        // One character is no backlog: its handling, tens of nanoseconds,
        // goes into the program's gap to its next look, and a polling
        // program's pass reads the clock once.
        if (applied <= 1) break;
        const Nanos again = clock_.look_again();
        // The same time: only a round cut short has more to apply.
        if (again == now && applied < Uart8250::kMostEventsAtOnce) break;
        now = again;
    }
    // A tty that begins or ends following a device faster than the port.
    if (const Nanos pace = line_->char_time(); pace != pace_) {
        pace_ = pace;
        clock_.set_char_time(pace);
    }
    quiet_until_ = line_->quiet_until();
}

int SerialPort::catch_up(Nanos now) {
    return uart_.catch_up(now, [this](const LineEvent& e) {
        const Nanos at = clock_.to_machine(e.at);
        for (PortObserver* o : observers_) o->applied(e, at);
    });
}

bool SerialPort::read_into(int reg, std::uint8_t& value) {
    const bool same_pass = std::exchange(found_data_, false) && !clock_.is_virtual();
    if (reg == Uart8250::kLineStatus) {
        status_read();
        update();
        // A status read that finds data reads the registers as that look
        // found them: a second look would let another character land.
        if (!uart_.data_ready()) return false;
        found_data_ = true;
        value = uart_.read(reg);
        return true;
    }
    // In real time so does the receive buffer read that comes next, in the
    // same pass of the program's (no other access of the port, nor a wait,
    // between): the look of its status read is its own, as on the PC the
    // two reads are a few instructions apart, and a reading of the clock is
    // saved a character. (Virtual time charges each call its cost: there
    // the read looks again.)
    if (!(same_pass && reg == Uart8250::kReceiveBuffer && !uart_.divisor_latch_open())) update();
    value = uart_.read(reg);
    if (reg == Uart8250::kReceiveBuffer && !uart_.divisor_latch_open()) taken();
    return true;
}

RegisterRead SerialPort::read(int reg) {
    std::uint8_t value = 0;
    const bool got = read_into(reg, value);
    return {got ? std::optional(value) : std::nullopt, reg == Uart8250::kLineStatus};
}

std::uint8_t SerialPort::status_after_pause() {
    update();
    found_data_ = uart_.data_ready();
    return uart_.read(Uart8250::kLineStatus);
}

void SerialPort::write(int reg, std::uint8_t value) {
    found_data_ = false;
    update();
    uart_.write(reg, value);
    quiet_until_ = kLongAgo;  // a new format or modem lines: the line may pace anew
}

void SerialPort::set_line_params(const LineFormat& format) {
    found_data_ = false;
    update();
    uart_.set_line_params(format);
    quiet_until_ = kLongAgo;
}

void SerialPort::stops_reading() {
    found_data_ = false;
    if (not_reading_since_ == kNever) not_reading_since_ = clock_.now();
}

void SerialPort::status_read() {
    if (not_reading_since_ == kNever) return;
    if (not_reading_.size() == kStretchesKept) not_reading_.pop_front();
    not_reading_.emplace_back(not_reading_since_, clock_.now());
    not_reading_since_ = kNever;
}

// The lost character could have been read from `held_since` (when the
// character before it came) to `at`: when the program was not polling the
// port for any part of that, the loss is its own doing.
void SerialPort::overran(Nanos held_since, Nanos at) {
    while (!not_reading_.empty() && not_reading_.front().second < held_since)
        not_reading_.pop_front();
    const bool not_reading = (not_reading_since_ != kNever && not_reading_since_ <= at) ||
                             (!not_reading_.empty() && not_reading_.front().first <= at);
    if (not_reading) {
        ++overruns_.not_reading;
    } else {
        ++overruns_.polling;
        overruns_.last_polling = at;
    }
}

void SerialPort::on_format(std::function<void(const LineFormat&)> hook) {
    uart_.set_format_hook([this, hook = std::move(hook)](const LineFormat& f) {
        clock_.set_char_time(line_->char_time());
        if (hook) hook(f);
    });
}

// A wait on purpose takes in a device's characters at most once a slice:
// often enough that they keep their arrival times, not a wake-up for every
// one. A wait for data wakes for the first that comes. Neither sleeps on
// the descriptor while the line would leave its input unread (it holds a
// character not yet due and read the driver a moment ago): it would stay
// ready and the wait would spin; a wait for data then wakes when that
// character is due. While the port polled gathers, nothing that comes in
// wakes the wait.
//
// In real time the characters are applied when the program looks (or at
// the next care of the lines): waking for each one would cost a wake-up per
// character for nothing. Virtual time steps from character to character.
PortAsk SerialPort::ask(const PortWait& wait, Nanos now) const {
    PortAsk ask;
    const bool real = !clock_.is_virtual();
    const DeviceFeed* feed = line_->device_feed();
    if (const int fd = line_->wait_fd(); fd >= 0 && feed && !wait.gathering) {
        const Nanos takes_from = clock_.to_machine(feed->takes_input_from());
        const Nanos wanted = wait.data ? takes_from : std::max(wait.take_in_from, takes_from);
        if (wanted <= now)
            ask.fd = fd;
        else if (!wait.data && real)
            ask.wake_by = wanted;
    }
    ask.character_ends_wait = wait.data && !wait.gathering;
    if (!real || ask.character_ends_wait) ask.wake_by = std::min(ask.wake_by, next_character());
    return ask;
}

Nanos SerialPort::gathers_for() const {
    const DeviceFeed* feed = line_->device_feed();
    return feed ? feed->gathers_for() : 0;
}

// The pause should have ended when the first character came due: on a tty
// that can be sooner than planned (it came in during the pause, or was
// gathered, or the line began to follow a faster device). The characters
// due meanwhile are then handed over as fast as the program takes them
// (LineClock::taken), each in its turn.
void SerialPort::pause_ended(Nanos until, Nanos woke) {
    found_data_ = false;
    clock_.woke_late(std::min(until, next_character()), woke);
}

void SerialPort::look_after(bool apply) {
    const Nanos line_now = clock_.now();
    uart_.line().service(line_now);
    if (apply) catch_up(line_now);
    // Care of a tty can change its character time (it begins to follow a
    // fast device) without an access, so the pace hook has not run.
    clock_.set_char_time(line_->char_time());
    quiet_until_ = line_->quiet_until();
}

}  // namespace pc
