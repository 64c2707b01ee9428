// The simulated random source.
#include "pc/line/sim_line.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/test_seed.h"

namespace pc {
namespace {

// Checks the bytes and completion times of a simulated line without a real clock: the tests hand
// poll() the time, and the line answers with an event once one is due. One helper takes events
// exactly when they fall due, the other lets them pile up between polls, so the two can be
// compared. Times are checked against at_rate, which computes when the k-th character ends.
// Randomness is checked by statistics with wide limits, as no exact bytes are known beforehand.
Nanos at_rate(std::uint64_t k, std::uint64_t baud, std::uint64_t bits = 10) {
    // Adding baud / 2 rounds to the nearest nanosecond: k = 1 at 9600 baud gives 1041667, not
    // 1041666. Multiplying by k before dividing keeps rounding from adding up: k = 3 gives
    // 3125000, where three rounded steps would give 3125001.
    return Nanos((k * bits * kSecond + baud / 2) / baud);
}

// The first n events, taking each one as soon as it is due.
std::vector<LineEvent> take_promptly(LineSource& line, std::size_t n) {
    std::vector<LineEvent> events;
    while (events.size() < n) {
        const Nanos due = line.next_event_time();
        // A poll one nanosecond early must return nothing and also consume nothing, since the next
        // line expects the event still there.
        EXPECT_FALSE(line.poll(due - 1)) << "an event before its time " << due;
        auto e = line.poll(due);
        EXPECT_TRUE(e) << "no event at its time " << due;
        // An empty result can't be dereferenced and would keep the loop from ending, so the stream
        // comes back short.
        if (!e) break;
        EXPECT_EQ(e->at, due);
        events.push_back(*e);
    }
    return events;
}

// The first n events, polling at irregular times that often let many pass.
std::vector<LineEvent> take_irregularly(LineSource& line, std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<Nanos> step(0, 40 * kMilli);
    std::vector<LineEvent> events;
    Nanos now = 0;
    while (events.size() < n) {
        now += step(gen);
        // Each poll hands out one event, so this drains all that are due by now. A 40 ms step at
        // 9600 baud covers about 38 characters. The count is checked here too, so a backlog can't
        // push the result past n.
        while (events.size() < n) {
            auto e = line.poll(now);
            if (!e) break;
            events.push_back(*e);
        }
    }
    return events;
}

std::unique_ptr<LineSource> seeded(std::uint64_t seed, std::uint32_t pinned = 0) {
    return make_sim_line(seed, pinned, LineFormat{});
}

TEST(SimLine, SameSeedSameStreamWhateverThePolling) {
    const std::uint32_t poll_seed = support::test_seed();
    SCOPED_TRACE("polling pattern " + support::seed_note(poll_seed));
    constexpr std::size_t n = 20000;
    auto a = seeded(42), b = seeded(42);
    const auto prompt = take_promptly(*a, n);
    const auto irregular = take_irregularly(*b, n, poll_seed);
    // Both lengths are asserted first because the loop below indexes up to n in each stream.
    ASSERT_EQ(prompt.size(), n);
    ASSERT_EQ(irregular.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(int(prompt[k].value), int(irregular[k].value)) << "byte " << k;
        ASSERT_EQ(prompt[k].at, irregular[k].at) << "byte " << k;
    }
}

TEST(SimLine, DifferentSeedsDiffer) {
    const std::vector<std::uint64_t> seeds = {0, 1, 2, 42, 0xFFFFFFFFFFFFFFFFu};
    std::vector<std::vector<LineEvent>> streams;
    // The temporary line lives until the end of the full expression, long enough for take_promptly
    // to finish with it.
    for (auto seed : seeds) streams.push_back(take_promptly(*seeded(seed), 256));
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        for (std::size_t j = i + 1; j < seeds.size(); ++j) {
            int equal = 0;
            for (std::size_t k = 0; k < 256; ++k)
                equal += streams[i][k].value == streams[j][k].value;
            // Unrelated streams agree on one byte in 256 by chance, so about 1 is expected here;
            // 16 leaves ample room.
            EXPECT_LT(equal, 16) << "seeds " << seeds[i] << " and " << seeds[j] << " agree on "
                                 << equal << " of 256 bytes";
        }
    }
}

// Every byte value about equally often, seeded or not: a chi-square test
// over 256 values (255 degrees of freedom, mean 255, deviation 22.6).
TEST(SimLine, BytesAreEvenlySpread) {
    struct Case {
        const char* name;
        std::unique_ptr<LineSource> line;
    };
    std::vector<Case> cases;
    cases.push_back({"seed 7", seeded(7)});
    cases.push_back({"seed 0", seeded(0)});
    cases.push_back({"system entropy", make_sim_line(std::nullopt, 0, LineFormat{})});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int n = 256 * 1024;
        std::vector<int> counts(256);
        // The latest time short of kNever makes the next event due at once, so each poll yields
        // one byte without tracking time.
        for (int k = 0; k < n; ++k) ++counts[c.line->poll(kNever - 1)->value];
        double chi = 0;
        constexpr double expected = n / 256.0;
        for (int count : counts) chi += (count - expected) * (count - expected) / expected;
        // About 6.4 deviations above the mean, (400 - 255) / 22.6, so the entropy case, which
        // differs on each run, hardly ever fails by chance.
        EXPECT_LT(chi, 400.0) << "chi-square " << chi;
    }
}

TEST(SimLine, EntropyStreamsDiffer) {
    auto a = make_sim_line(std::nullopt, 0, LineFormat{});
    auto b = make_sim_line(std::nullopt, 0, LineFormat{});
    int equal = 0;
    for (int k = 0; k < 4096; ++k)
        equal += a->poll(kNever - 1)->value == b->poll(kNever - 1)->value;
    // Chance alone gives about 16 matches, 4096 / 256.
    EXPECT_LT(equal, 64) << equal << " of 4096 bytes agree";
}

TEST(SimLine, CompletionTimesFollowThePort) {
    auto line = seeded(1);
    EXPECT_FALSE(line->finished());
    auto events = take_promptly(*line, 500);
    // Counting starts at 1 because the first character is complete one character time after the
    // start, not at 0.
    for (std::uint64_t k = 1; k <= events.size(); ++k)
        ASSERT_EQ(events[k - 1].at, at_rate(k, 9600)) << "byte " << k << " at 9600";
    const Nanos switched = events.back().at;
    // One start, seven data, one parity and two stop bits. The new pace counts from the last event
    // taken, so the next character is due 11 / 2400 s, about 4.58 ms, after it.
    line->set_format(LineFormat{2400, 7, 'e', 2});  // 11 bits a character
    events = take_promptly(*line, 300);
    for (std::uint64_t k = 1; k <= events.size(); ++k)
        ASSERT_EQ(events[k - 1].at, switched + at_rate(k, 2400, 11)) << "byte " << k << " at 2400";
}

TEST(SimLine, APinnedRateIgnoresThePort) {
    auto line = seeded(1, 115200);
    // Were the port followed, characters would come 33.3 ms apart rather than 86.8 us.
    line->set_format(LineFormat{300, 8, 'n', 1});
    const auto events = take_promptly(*line, 1000);
    for (std::uint64_t k = 1; k <= events.size(); ++k)
        ASSERT_EQ(events[k - 1].at, at_rate(k, 115200)) << "byte " << k;
}

TEST(SimLine, Describe) {
    EXPECT_EQ(seeded(42)->describe(), "simulated random source (seed 42), not hardware");
    EXPECT_EQ(make_sim_line(std::nullopt, 0, LineFormat{})->describe(),
              "simulated random source (system entropy), not hardware");
    EXPECT_EQ(seeded(7, 115200)->describe(),
              "simulated random source (seed 7), not hardware, 115200 baud");
    EXPECT_TRUE(seeded(7)->is_simulated());
}

}  // namespace
}  // namespace pc
