// The stand-in PC's clock. Time is counted in nanoseconds since the machine
// started. A real clock follows the system's monotonic clock; a virtual clock
// moves only when the machine moves it (a fixed cost per platform call,
// delays, and waits that jump to the next thing that can happen), so a whole
// run is exactly repeatable.
#pragma once

#include <cstdint>
#include <memory>

namespace pc {

using Nanos = std::int64_t;
constexpr Nanos kMicro = 1000;
constexpr Nanos kMilli = 1000 * kMicro;
constexpr Nanos kSecond = 1000 * kMilli;
// "No such time": a line with no further event, a script with no further key.
constexpr Nanos kNever = INT64_MAX;
// Long before anything, for times not yet set; far enough from the end of
// the range that sums and differences with it stay defined.
constexpr Nanos kLongAgo = INT64_MIN / 4;

class Clock {
public:
    virtual ~Clock() = default;

    virtual Nanos now() const = 0;
    virtual bool is_virtual() const = 0;

    // The time at one of the program's looks (a port access). A clock that
    // counts the looks (the line clock, pc/port/line_clock.h) notes it;
    // for every other clock it is now().
    virtual Nanos look() { return now(); }
    // Another look within the same access, once the machine has applied
    // what the first one found due: the time between is the machine's own
    // handling, which a clock that counts the looks may forgive.
    virtual Nanos look_again() { return look(); }

    // The time now to within a few calls: a real clock gives its last
    // reading (taken by now() anywhere in the machine) to a few calls in a
    // row before it reads the system's clock again. For what a microsecond
    // does not change (how often the terminal is read, a scripted key's
    // time) on paths a polling program takes every pass, where a reading
    // would cost as much as the rest of the call. Virtual clocks give now().
    virtual Nanos recent() const { return now(); }

    // The cost of one platform call. Virtual clocks move by it; real ones ignore it.
    virtual void charge_call() = 0;

    // Virtual clocks jump forward to t (never backwards). Real clocks do
    // nothing: a real waiter sleeps by itself (see WaitLoop::wait_until).
    virtual void advance_to(Nanos t) = 0;

    // The calling thread's processor time, on a clock that goes with this
    // one: it moves only while the thread runs, so a gap in which it barely
    // moved was the host's, not the program's. By default the clock itself
    // (the thread ran all along).
    virtual const Clock& thread_time() const { return *this; }
};

// The system's monotonic clock, in nanoseconds since some moment before the
// machine started: the one reading of it that every part shares (the real
// clock counts from its start; a tty stamps arrivals on it).
Nanos monotonic_now();

std::unique_ptr<Clock> make_real_clock();
std::unique_ptr<Clock> make_virtual_clock(Nanos call_cost);

}  // namespace pc
