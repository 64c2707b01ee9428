// What a line fed by a device outside the machine does with the characters
// it reads, whatever carries them (a tty's driver, a network connection):
// when a look for more is worth it, the time the looks take (the stand-in
// PC's own, which the line's clock forgives), the characters handed to the
// pacer (tty_pacer.h) as in hand from the look that read them, and what the
// operator is told of a device followed beyond the port's rate. The line
// itself only reads and decodes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/line/line_source.h"
#include "pc/line/tty/tty_pacer.h"

namespace pc {

// "44 kB/s", "960 B/s", "1.2 MB/s"
std::string describe_rate(double per_second);

class DeviceIntake {
public:
    // How often to look for more: often enough that arrival times stay true
    // to a tenth of a millisecond, rarely enough that a tight status loop
    // costs no system calls, whether the line holds characters not yet due
    // or none (a wake-up's look, the status read after it and the
    // program's next one then read the driver once between them).
    // (On a virtual clock, whose time may stand still from one look to the
    // next, a line that holds nothing reads at every look.)
    static constexpr Nanos kReadInterval = 100 * kMicro;

    // The port's character time from now on.
    void set_char_time(Nanos char_time) { pacer_.set_char_time(char_time); }
    // The machine's clock (LineSource::set_machine_clock), on which the
    // device's rate is judged; without one, the line's time is the machine's.
    void set_machine_clock(const Clock& machine) {
        machine_ = &machine;
        quiet_reads_spaced_ = !machine.is_virtual();
    }

    // From when a look takes in what came (DeviceFeed::takes_input_from).
    Nanos takes_input_from() const {
        return pacer_.holding() || quiet_reads_spaced_ ? last_read_ + kReadInterval : kLongAgo;
    }
    // DeviceFeed::gathers_for, for a device that is there or not.
    Nanos gathers_for(bool there) const { return there ? pacer_.gather_time() : 0; }
    const Nanos* work_time() const { return &work_time_; }
    // How long before the look under way the one before it read, on the
    // machine's time.
    Nanos since_last_read() const { return since_last_read_; }

    // A look at `now`, when one is due: `read(now)` reads what came, hands
    // each character to add() and is true when it brought any; the time it
    // took then is the line's own work.
    template <class Read>
    void take_in(Nanos now, Read&& read) {
        if (now < takes_input_from()) return;
        last_read_ = now;
        const Nanos came = machine_ ? machine_->now() : now;
        // While the line hands over what it held as fast as the program
        // takes it (after a pause or a stall, forgiven), its time runs ahead
        // of the machine's: the interval counts on the machine's time too,
        // or that catching up would ask the driver every tenth of a
        // millisecond of a time the device never saw.
        if ((pacer_.holding() || quiet_reads_spaced_) && came - came_ < kReadInterval) return;
        since_last_read_ = came - std::exchange(came_, came);
        const Nanos start = monotonic_now();
        if (read(now)) work_time_ += monotonic_now() - start;
    }

    // One character of the look under way.
    void add(LineEventKind kind, std::uint8_t value, bool lost_before) {
        arrivals_.push_back(TtyPacer::Arrival{kind, value, lost_before});
    }
    // What add() gathered goes to the pacer, as in hand at `now` (and at
    // the machine's time of the look under way); false when there was nothing.
    bool arrive(Nanos now) {
        if (arrivals_.empty()) return false;
        pacer_.arrive(arrivals_, now, came_);
        arrivals_.clear();
        return true;
    }
    // A look that brought nothing is judged too, once it has something of a
    // rate window to judge (TtyPacer::next_judged): before then it changes
    // nothing, and the machine's clock is not read for it (a look a
    // character while a backlog is handed over). True when it was judged.
    bool look(Nanos now) {
        if (now < pacer_.next_judged()) return false;
        pacer_.look(now, machine_ ? machine_->now() : now);
        return true;
    }

    // Before when neither a look nor a release has anything to do: the
    // next character due, the next look for more, the next rate window.
    Nanos quiet_until() const {
        return std::min({pacer_.next_release(), pacer_.next_judged(), takes_input_from()});
    }

    std::optional<LineEvent> release(Nanos now) { return pacer_.release(now); }
    Nanos next_release() const { return pacer_.next_release(); }
    bool holding() const { return pacer_.holding(); }
    Nanos pace() const { return pacer_.pace(); }

    // Once in the line's life, when the device is first followed beyond
    // the port's rate: "NAME sends 44 kB/s, faster than 9600 baud:
    // following the device"; empty otherwise.
    std::string followed_note(const std::string& name, std::uint32_t baud) {
        return pacer_.followed_news() ? followed_words(name, baud) : std::string();
    }

private:
    std::string followed_words(const std::string& name, std::uint32_t baud);

    TtyPacer pacer_;
    std::vector<TtyPacer::Arrival> arrivals_;  // what one look brought, before it is paced
    Nanos last_read_ = kLongAgo;               // the last look due, on the line's time
    const Clock* machine_ = nullptr;
    bool quiet_reads_spaced_ = false;  // the machine's clock is real
    Nanos came_ = kLongAgo;            // the last look that read, on the machine's time
    Nanos since_last_read_ = kNever;   // before it (take_in)
    Nanos work_time_ = 0;              // spent looking and reading, all told
};

// A line fed through a DeviceIntake: what it took in goes out in its turn,
// and the port asks the intake, through the line, when to look again. The
// line itself says whether its device is there now (a connection, an open
// descriptor), which decides how long a status read that finds no data
// gathers.
class IntakeLine : public LineSource, public DeviceFeed {
public:
    // What was taken in (service) goes out in its turn; no I/O here.
    std::optional<LineEvent> poll(Nanos now) override { return intake_.release(now); }
    Nanos next_event_time() const override { return intake_.next_release(); }
    const DeviceFeed* device_feed() const override { return this; }
    // While characters are held, the device is read once a read interval.
    Nanos takes_input_from() const override { return intake_.takes_input_from(); }
    Nanos gathers_for() const override { return intake_.gathers_for(device_there()); }
    const Nanos* work_time() const override { return intake_.work_time(); }
    Nanos char_time() const override { return intake_.pace(); }
    void set_machine_clock(const Clock& machine) override { intake_.set_machine_clock(machine); }

protected:
    virtual bool device_there() const = 0;

    DeviceIntake intake_;  // the characters read, paced; the time the reading took
};

}  // namespace pc
