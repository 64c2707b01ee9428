// The window's byte rate: smoothed over bursts, never above the line's rate.
#include "pc/report/byte_rate.h"

#include <gtest/gtest.h>

#include <vector>

namespace pc {
namespace {

constexpr Nanos kChar9600 = 1041667;  // one 8N1 character at 9600 baud: 960 per second

struct Case {
    const char* name;
    Nanos burst_every;    // characters come in bursts this far apart
    std::uint64_t burst;  // of this many
    Nanos look_every;     // the title is made this often
    Nanos char_time;      // of the line
    double low, high;     // what every look after the first two seconds shows
};

TEST(ByteRate, SmoothedOverBurstsAndNeverAboveTheLine) {
    const std::vector<Case> cases = {
        // A USB adapter hands over 64 characters every 66.7 ms, looked at
        // every 250 ms: a short look would show 768 or 1024.
        {"bursts of 64 at 9600 baud", 66'666'667, 64, 250 * kMilli, kChar9600, 930, 960},
        // A line that delivers slightly faster than its rate (a device
        // clocked a little fast, a backlog let go) shows the line's rate.
        {"a backlog let go", 100 * kMilli, 105, 300 * kMilli, kChar9600, 959.9, 960},
        // A line with no rate of its own is not capped.
        {"no cap", 100 * kMilli, 105, 300 * kMilli, kNever, 1000, 1100},
        {"nothing comes", 100 * kMilli, 0, 300 * kMilli, kChar9600, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteRate rate;
        std::uint64_t count = 0;
        Nanos next_burst = 0;
        for (Nanos t = 7 * kMilli; t < 10 * kSecond; t += c.look_every) {
            while (next_burst <= t) {
                count += c.burst;
                next_burst += c.burst_every;
            }
            const double shown = rate.update(t, count, c.char_time);
            if (t < 2 * kSecond) continue;
            EXPECT_GE(shown, c.low) << "at " << t / kMilli << " ms";
            EXPECT_LE(shown, c.high) << "at " << t / kMilli << " ms";
        }
    }
}

TEST(ByteRate, ARateThatStopsFallsToNothingWithinTheSpan) {
    ByteRate rate;
    std::uint64_t count = 0;
    for (Nanos t = 0; t <= 5 * kSecond; t += 100 * kMilli) {
        if (t <= 2 * kSecond) count += 96;
        const double shown = rate.update(t, count, kChar9600);
        if (t >= 5 * kSecond) {
            EXPECT_EQ(shown, 0) << "at " << t / kMilli << " ms";
        }
    }
}

}  // namespace
}  // namespace pc
