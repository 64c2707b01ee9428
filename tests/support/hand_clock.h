// A real (not virtual) clock whose time the test sets by hand.
#pragma once

#include "pc/clock/clock.h"

namespace support {

class HandClock final : public pc::Clock {
public:
    // Each reading moves the clock on by `step`, as a loop that reads the
    // clock until a time has come sees it move.
    pc::Nanos now() const override { return t += step; }
    bool is_virtual() const override { return false; }
    void charge_call() override {}
    void advance_to(pc::Nanos) override {}
    const pc::Clock& thread_time() const override { return thread ? *thread : *this; }
    mutable pc::Nanos t = 0;
    pc::Nanos step = 0;
    // The thread's processor time, when it does not run all along.
    const pc::Clock* thread = nullptr;
};

}  // namespace support
