// The window's byte rate: what came in over the last second, never capped
// at the port's rate.
#include "pc/report/byte_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace pc {
namespace {

struct Case {
    const char* name;
    Nanos write_every;    // characters come in writes this far apart
    std::uint64_t write;  // of this many
    Nanos look_every;     // the title is made this often
    double low, high;     // what every look after the first second shows
};

TEST(ByteRate, WhatCameInOverTheLastSecond) {
    const std::vector<Case> cases = {
        // A USB adapter hands over 64 characters every 66.7 ms at 9600
        // baud: a second holds 15 of its packets, give or take one.
        {"packets of 64 at 9600 baud", 66'666'667, 64, kSecond, 896, 1024},
        // A device followed far beyond its 9600-baud port shows what it
        // sends, not what the port would carry.
        {"44 kB/s in writes of 64", 1'454'545, 64, kSecond, 43'900, 44'100},
        {"1 MB/s in writes of 4 KiB", 4'096'000, 4096, kSecond, 995'000, 1'005'000},
        // Looked at a little more often than once a second: still the
        // last second or a little more, never a part of one.
        {"44 kB/s looked at every 0.7 s", 1'454'545, 64, 700 * kMilli, 43'800, 44'200},
        {"nothing comes", 100 * kMilli, 0, kSecond, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteRate rate;
        std::uint64_t count = 0;
        Nanos next_write = 0;
        for (Nanos t = 7 * kMilli; t < 10 * kSecond; t += c.look_every) {
            while (next_write <= t) {
                count += c.write;
                next_write += c.write_every;
            }
            const double shown = rate.update(t, count);
            if (t < kSecond) continue;
            EXPECT_GE(shown, c.low) << "at " << t / kMilli << " ms";
            EXPECT_LE(shown, c.high) << "at " << t / kMilli << " ms";
        }
    }
}

// A device that stops shows nothing at the first look a second after its
// last character.
TEST(ByteRate, ARateThatStopsShowsNothingASecondLater) {
    ByteRate rate;
    std::uint64_t count = 0;
    for (Nanos t = 0; t <= 4 * kSecond; t += kSecond) {
        if (t <= 2 * kSecond) count += 44'000;
        const double shown = rate.update(t, count);
        if (t == 3 * kSecond) {
            EXPECT_EQ(shown, 0);
        }
    }
}

}  // namespace
}  // namespace pc
