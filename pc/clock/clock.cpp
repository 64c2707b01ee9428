// Real and virtual clocks.
#include "pc/clock/clock.h"

#include <time.h>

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

class RealClock final : public Clock {
public:
    RealClock() : start_(monotonic_now()) {}
    Nanos now() const override { return monotonic_now() - start_; }
    bool is_virtual() const override { return false; }
    void charge_call() override {}
    void advance_to(Nanos) override {}
    const Clock& thread_time() const override {
        static const ThreadTime thread_time;
        return thread_time;
    }

private:
    Nanos start_;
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
