// Real and virtual clocks.
#include "pc/clock/clock.h"

#include <time.h>

#include <fstream>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "pc/clock/tick_time.h"

namespace pc {
namespace {

// The calling thread's processor time. A system call, not the monotonic
// clock's cheap read: asked only after a long gap.
class ThreadTime final : public Clock {
public:
    Nanos now() const override {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return Nanos(ts.tv_sec) * kSecond + ts.tv_nsec;
    }
    bool is_virtual() const override { return false; }
    void charge_call() override {}
    void advance_to(Nanos) override {}
};

// Calls of recent() that may share one reading: a polling pass makes a
// few platform calls, at most some microseconds apart.
constexpr int kRecentReuse = 8;

#if defined(__x86_64__) || defined(__i386__)
std::uint64_t counter() { return __rdtsc(); }
// Whether the kernel keeps its monotonic clock by the time-stamp counter.
bool kernel_keeps_time_by_counter() {
    std::ifstream in("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string source;
    return in >> source && source == "tsc";
}
#else
std::uint64_t counter() { return 0; }
bool kernel_keeps_time_by_counter() { return false; }
#endif

// Read by the machine's thread only (the window's thread keeps its own time).
class RealClock final : public Clock {
public:
    RealClock() : by_counter_(kernel_keeps_time_by_counter()), start_(monotonic_now()) {}
    Nanos now() const override {
        last_ = read() - start_;
        reused_ = 0;
        return last_;
    }
    Nanos recent() const override {
        if (reused_ >= kRecentReuse) return now();
        ++reused_;
        return last_;
    }
    bool is_virtual() const override { return false; }
    void charge_call() override {}
    void advance_to(Nanos) override {}
    const Clock& thread_time() const override {
        static const ThreadTime thread_time;
        return thread_time;
    }

private:
    Nanos read() const {
        if (!by_counter_) return monotonic_now();
        const std::uint64_t before = counter();
        if (const auto t = ticks_.at(before)) return *t;
        const Nanos ns = monotonic_now();
        return ticks_.read({before, ns, counter()});
    }

    const bool by_counter_;
    Nanos start_;
    mutable TickTime ticks_;
    // The last reading and how many recent() calls have had it.
    mutable Nanos last_ = 0;
    mutable int reused_ = kRecentReuse;
};

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(Nanos cost) : cost_(cost) {}
    Nanos now() const override { return now_; }
    bool is_virtual() const override { return true; }
    void charge_call() override { now_ += cost_; }
    void advance_to(Nanos t) override {
        if (t > now_) now_ = t;
    }

private:
    Nanos cost_;
    Nanos now_ = 0;
};

}  // namespace

Nanos monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Nanos(ts.tv_sec) * kSecond + ts.tv_nsec;
}

std::unique_ptr<Clock> make_real_clock() { return std::make_unique<RealClock>(); }
std::unique_ptr<Clock> make_virtual_clock(Nanos call_cost) {
    return std::make_unique<VirtualClock>(call_cost);
}

}  // namespace pc
