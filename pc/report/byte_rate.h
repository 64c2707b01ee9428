// The byte rate the window's title shows: counted over the last two seconds
// or so, since characters are taken in bursts and a shorter look jumps
// about, and never above what the line can carry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>

#include "pc/clock/clock.h"

namespace pc {

class ByteRate {
public:
    // The rate at `t` when `count` characters have come in all, on a line
    // that takes `char_time` per character (kNever or 0: no cap).
    double update(Nanos t, std::uint64_t count, Nanos char_time) {
        samples_.push_back({t, count});
        while (samples_.size() > 2 && t - samples_[1].at >= kSpan) samples_.pop_front();
        const Sample& first = samples_.front();
        if (t <= first.at || count < first.count) return 0;
        double rate = double(count - first.count) * double(kSecond) / double(t - first.at);
        if (char_time > 0 && char_time != kNever)
            rate = std::min(rate, double(kSecond) / double(char_time));
        return rate;
    }
    // Counting starts again (another port is shown).
    void reset() { samples_.clear(); }

private:
    static constexpr Nanos kSpan = 2 * kSecond;
    struct Sample {
        Nanos at;
        std::uint64_t count;
    };
    std::deque<Sample> samples_;
};

}  // namespace pc
