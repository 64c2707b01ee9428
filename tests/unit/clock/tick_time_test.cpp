// Time carried forward by a counter between readings of the clock.
#include "pc/clock/tick_time.h"

#include <gtest/gtest.h>

#include "pc/clock/clock.h"

namespace pc {
namespace {

// A counter at 3 ticks a nanosecond, and the clock it would give.
constexpr std::uint64_t kTicksPerNs = 3;
TickTime::Reading reading_at(Nanos ns) { return {std::uint64_t(ns) * kTicksPerNs, ns}; }
std::uint64_t ticks_at(Nanos ns) { return std::uint64_t(ns) * kTicksPerNs; }

// A TickTime that has measured the rate over its first span.
TickTime measured() {
    TickTime t;
    t.read(reading_at(kSecond));
    t.read(reading_at(kSecond + TickTime::kFirstSpan));
    return t;
}

TEST(TickTime, NothingIsCarriedBeforeTheRateIsMeasured) {
    TickTime t;
    EXPECT_EQ(t.read(reading_at(kSecond)), kSecond);
    EXPECT_FALSE(t.at(ticks_at(kSecond + kMicro)));
    // Too short a span measures nothing yet.
    t.read(reading_at(kSecond + TickTime::kFirstSpan / 2));
    EXPECT_FALSE(t.at(ticks_at(kSecond + TickTime::kFirstSpan / 2 + kMicro)));
    t.read(reading_at(kSecond + TickTime::kFirstSpan));
    EXPECT_NEAR(t.ns_per_tick(), 1.0 / kTicksPerNs, 1e-9);
}

TEST(TickTime, CarriesAReadingForwardForAWhileOnly) {
    const Nanos anchor = kSecond + TickTime::kFirstSpan;
    struct Case {
        const char* what;
        std::uint64_t ticks;
        std::optional<Nanos> expected;
    };
    const Case cases[] = {
        {"at the reading", ticks_at(anchor), anchor},
        {"a microsecond on", ticks_at(anchor + kMicro), anchor + kMicro},
        {"just inside the carry", ticks_at(anchor + TickTime::kCarry - 10),
         anchor + TickTime::kCarry - 10},
        {"at the carry's end: read again", ticks_at(anchor + TickTime::kCarry), std::nullopt},
        {"far on: read again", ticks_at(anchor + kSecond), std::nullopt},
        {"the counter behind the reading (another processor's)", ticks_at(anchor) - 30,
         std::nullopt},
    };
    for (const Case& c : cases) {
        TickTime t = measured();
        const std::optional<Nanos> got = t.at(c.ticks);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            EXPECT_NEAR(double(*got), double(*c.expected), 1.0) << c.what;
        }
    }
}

// The thread preempted between the counter and the clock: that reading
// is taken as it is but nothing is carried from it, nor is the rate
// measured by it.
TEST(TickTime, AReadingTakenApartIsNeitherCarriedNorMeasuredBy) {
    TickTime t = measured();
    const Nanos at = kSecond + TickTime::kFirstSpan + 10 * kMicro;
    const std::uint64_t before = ticks_at(at);
    EXPECT_EQ(t.read({before, at + 3 * kMilli, before + 9 * kMilli * kTicksPerNs}),
              at + 3 * kMilli);
    EXPECT_FALSE(t.at(before + 9 * kMilli * kTicksPerNs + 10))
        << "carried from a reading taken apart";
    // A sound reading a span on: the rate is the counter's, not skewed by
    // the one taken apart.
    const Nanos later = kSecond + TickTime::kFirstSpan + TickTime::kSpan;
    t.read({ticks_at(later) - 30, later, ticks_at(later) + 30});
    EXPECT_NEAR(t.ns_per_tick(), 1.0 / kTicksPerNs, 1e-9);
    EXPECT_NEAR(double(*t.at(ticks_at(later + kMicro))), double(later + kMicro), 1.0);
}

TEST(TickTime, NeverGoesBackwards) {
    TickTime t = measured();
    const Nanos anchor = kSecond + TickTime::kFirstSpan;
    const Nanos carried = *t.at(ticks_at(anchor + 50 * kMicro));
    // The clock, read again, comes out a little behind what was carried
    // (its rate was slewed meanwhile): the time handed out holds.
    EXPECT_EQ(t.read({ticks_at(anchor + 60 * kMicro), anchor + 40 * kMicro}), carried);
    EXPECT_GE(*t.at(ticks_at(anchor + 61 * kMicro)), carried);
    // And a clock read ahead is taken as it is.
    EXPECT_EQ(t.read(reading_at(anchor + 70 * kMicro)), anchor + 70 * kMicro);
}

TEST(TickTime, FollowsAChangeOfRateAtTheNextSpan) {
    TickTime t = measured();
    // The clock is slewed: from here on, 2 ticks a nanosecond by the counter's
    // own count, i.e. the rate changes; a reading a span later measures it.
    const Nanos base = kSecond + TickTime::kFirstSpan;
    const std::uint64_t base_ticks = ticks_at(base);
    t.read({base_ticks + 2 * std::uint64_t(TickTime::kSpan), base + TickTime::kSpan});
    EXPECT_NEAR(t.ns_per_tick(), 0.5, 1e-9);
    const Nanos later = base + TickTime::kSpan;
    EXPECT_NEAR(double(*t.at(base_ticks + 2 * std::uint64_t(TickTime::kSpan) + 2000)),
                double(later + 1000), 1.0);
}

// The machine's real clock against the system's clock read just before and
// just after it: however the counter carries the time, it stays between.
TEST(RealClock, StaysWithTheSystemsClock) {
    auto clock = make_real_clock();
    // The clock's start as closely as it can be told: the system's clock
    // read on both sides of it, the tightest of a few tries (a try the
    // thread was preempted in is wide).
    Nanos start_low = 0, start_high = INT64_MAX / 2;
    for (int i = 0; i < 100; ++i) {
        const Nanos before = monotonic_now();
        const Nanos t = clock->now();
        const Nanos after = monotonic_now();
        if (after - before < start_high - start_low) {
            start_low = before - t;
            start_high = after - t;
        }
    }
    Nanos last = clock->now();
    // Past the first measured span, so that readings are carried forward.
    const Nanos until = last + 5 * TickTime::kFirstSpan;
    for (int i = 0; last < until; ++i) {
        const Nanos before = monotonic_now() - start_high;
        const Nanos t = clock->now();
        const Nanos after = monotonic_now() - start_low;
        ASSERT_GE(t, last) << "went backwards at reading " << i;
        // A microsecond of slack for what the counter carries.
        ASSERT_GE(t, before - kMicro) << "behind the system's clock at reading " << i;
        ASSERT_LE(t, after + kMicro) << "ahead of the system's clock at reading " << i;
        last = t;
    }
}

}  // namespace
}  // namespace pc
