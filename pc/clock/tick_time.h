// The time between two readings of the system's clock, carried forward by
// the processor's time-stamp counter.
//
// A reading of the monotonic clock costs some 30 ns, about as much as the
// rest of a port access, and a program polling a fast line makes two
// accesses a character: at a megabyte a second the readings alone would
// take 6 % of a core. Reading the counter costs a third of that. Where the
// kernel itself keeps its monotonic clock by that counter (its clock
// source is "tsc", which it keeps only while the counter runs at one rate
// and agrees across processors), a reading is carried forward by the
// counter's ticks, at the rate measured between earlier readings, for a
// short while (kCarry); after that, or before the rate is known, the clock
// is read again. The times handed out never go backwards.
//
// A pure decision on given readings, so that tests drive it with made-up
// counters; nothing here reads a clock or the counter.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/clock/clock.h"

namespace pc {

class TickTime {
public:
    // How long a reading is carried forward. The rate is measured over at
    // least a second (a first rate over kFirstSpan, to begin with): good to
    // a part in a million or so, an error of well under a nanosecond here.
    static constexpr Nanos kCarry = 100 * kMicro;
    static constexpr Nanos kFirstSpan = 10 * kMilli;
    static constexpr Nanos kSpan = kSecond;

    // A reading of the system's clock and the counter, taken together: the
    // counter read just before and just after the clock. The two counts far
    // apart (the thread was preempted between them) make a reading that is
    // taken as it is, but neither carried forward nor measured by.
    static constexpr std::uint64_t kTogether = 1000;  // ticks: 0.2-1 us at 1-5 GHz
    struct Reading {
        std::uint64_t ticks = 0;
        Nanos ns = 0;
        std::uint64_t ticks_after = 0;  // 0: the same as ticks
    };

    // The time at `ticks`, carried forward from the last reading; none when
    // the clock must be read again (the rate not yet known, the reading too
    // old, or the counter behind it).
    std::optional<Nanos> at(std::uint64_t ticks) {
        if (ns_per_tick_ <= 0 || !anchored_) return std::nullopt;
        const std::uint64_t since = ticks - anchor_.ticks;  // huge when behind
        if (since >= carry_ticks_) return std::nullopt;
        return handed(anchor_.ns + Nanos(double(since) * ns_per_tick_));
    }

    // A new reading of the clock: the time it gives, as handed out.
    Nanos read(Reading r) {
        if (r.ticks_after != 0) {
            if (r.ticks_after < r.ticks || r.ticks_after - r.ticks > kTogether) {
                anchored_ = false;
                return handed(r.ns);
            }
            r.ticks += (r.ticks_after - r.ticks) / 2;
        }
        if (!started_) {
            started_ = true;
            span_start_ = r;
        }
        const Nanos span = r.ns - span_start_.ns;
        if (r.ticks > span_start_.ticks && span >= (ns_per_tick_ > 0 ? kSpan : kFirstSpan)) {
            ns_per_tick_ = double(span) / double(r.ticks - span_start_.ticks);
            carry_ticks_ = std::uint64_t(double(kCarry) / ns_per_tick_);
            span_start_ = r;
        }
        anchor_ = r;
        anchored_ = true;
        return handed(r.ns);
    }

    // The counter's rate as measured (0: not yet).
    double ns_per_tick() const { return ns_per_tick_; }

private:
    Nanos handed(Nanos t) {
        if (t > last_) last_ = t;
        return last_;
    }

    bool started_ = false;
    Reading span_start_;     // where the rate's measurement began
    Reading anchor_;         // the last reading
    bool anchored_ = false;  // the last reading may be carried forward
    double ns_per_tick_ = 0;
    std::uint64_t carry_ticks_ = 0;
    Nanos last_ = INT64_MIN;
};

}  // namespace pc
