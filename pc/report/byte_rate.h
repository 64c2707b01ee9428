// The byte rate the window's title shows: what came in over the last
// second, as it came. Never capped at the port's rate: a device followed
// beyond it shows what it sends, not what the port would carry.
#pragma once

#include <cstdint>
#include <deque>

#include "pc/clock/clock.h"

namespace pc {

class ByteRate {
public:
    // The rate at `t` when `count` characters have come in all: counted
    // since the last look a second or more ago (the title looks about once
    // a second), or since the first look while there is none.
    double update(Nanos t, std::uint64_t count) {
        samples_.push_back({t, count});
        while (samples_.size() > 2 && t - samples_[1].at >= kSpan) samples_.pop_front();
        const Sample& first = samples_.front();
        if (t <= first.at || count < first.count) return 0;
        return double(count - first.count) * double(kSecond) / double(t - first.at);
    }
    // Counting starts again (another port is shown).
    void reset() { samples_.clear(); }

private:
    static constexpr Nanos kSpan = kSecond;
    struct Sample {
        Nanos at;
        std::uint64_t count;
    };
    std::deque<Sample> samples_;
};

}  // namespace pc
