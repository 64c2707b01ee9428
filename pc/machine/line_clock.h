// The lines' time: the machine's time less the host's hiccups.
#pragma once

#include <algorithm>

#include "pc/clock/clock.h"

namespace pc {

// A program polling a port on the PC runs without pause. Ours shares the
// processor: the host takes it away now and then (a timer tick costs a
// virtual machine some 10-20 us every millisecond; waking from a sleep can
// take milliseconds). A gap between two looks at the lines that a program
// did not ask for (by delay, getch or a wait for data) is forgiven beyond
// a hiccup's length (see below), so the host's hiccups do not cost
// characters that the program would have read in time; but at most kShare of the time is forgiven, so
// a reader that is steadily too slow still sees its overruns. A wait that
// wakes later than asked is forgiven its lateness. Virtual time has no
// hiccups and is never adjusted.
//
// Hiccups are forgiven only on a line whose time is ours (simulated,
// replayed, scripted): a tty's characters keep coming in real time, and the
// host's short hiccups are well under a character time at the rates a tty
// runs at. A late wake-up is forgiven on every line: the program was
// polling, and the characters waited in a buffer, not lost.
class LineClock final : public Clock {
public:
    // A gap is a hiccup beyond a quarter of a character time, but never
    // beyond 1 us nor below 250 ns: a program's own passes are shorter, so
    // its looks do not spend the credit that a real hiccup needs, and at a
    // million characters a second a hiccup still costs no character.
    static constexpr Nanos kLongestHiccup = kMicro;
    static constexpr Nanos kShortestHiccup = 250;
    static constexpr Nanos kShare = 20;  // 1/20 = 5 % of the time
    // A virtual machine's host can take the processor away for several
    // milliseconds, a few times in a row: the credit saved up covers that.
    static constexpr Nanos kMaxCredit = 50 * kMilli;
    // Lateness of a wake-up that costs nothing at any rate we sleep at.
    static constexpr Nanos kLateTolerance = 250 * kMicro;

    LineClock(const Clock& base, bool hiccups_forgiven)
        : base_(base), real_(!base.is_virtual()), hiccups_forgiven_(hiccups_forgiven && real_) {}
    Nanos now() const override {
        const Nanos t = base_.now();
        if (hiccups_forgiven_ && last_ != kNever) {
            const Nanos gap = t - last_;
            largest_gap_ = std::max(largest_gap_, gap);
            credit_ = std::min(kMaxCredit, credit_ + gap / kShare);
            if (gap > hiccup_) {
                const Nanos forgiven = std::min(gap - hiccup_, credit_);
                credit_ -= forgiven;
                lag_ += forgiven;
            }
        }
        last_ = t;
        return t - lag_;
    }
    // The line's characters now take this long each.
    void set_char_time(Nanos t) { hiccup_ = std::clamp(t / 4, kShortestHiccup, kLongestHiccup); }
    // The line time now, without counting this look as the program's.
    Nanos peek() const { return base_.now() - lag_; }
    bool is_virtual() const override { return base_.is_virtual(); }
    void charge_call() override {}
    void advance_to(Nanos) override {}

    // The program waits on purpose: the time until the next look counts in full.
    void waits() { last_ = kNever; }
    // A wait that should have ended at `until` ended at `woke`.
    void woke_late(Nanos until, Nanos woke) {
        if (real_ && woke > until + kLateTolerance) lag_ += woke - until - kLateTolerance;
        last_ = kNever;
    }
    Nanos lag() const { return lag_; }
    // The longest the program went without a look that it did not ask for.
    Nanos largest_gap() const { return largest_gap_; }
    // A line time as machine time.
    Nanos to_machine(Nanos line_time) const { return line_time == kNever ? kNever : line_time + lag_; }

private:
    const Clock& base_;
    const bool real_;
    const bool hiccups_forgiven_;
    mutable Nanos lag_ = 0;
    mutable Nanos last_ = kNever;
    mutable Nanos credit_ = kMaxCredit;
    mutable Nanos largest_gap_ = 0;
    Nanos hiccup_ = kLongestHiccup;
};

}  // namespace pc
