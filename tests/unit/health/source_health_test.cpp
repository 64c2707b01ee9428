// The health tests against their definitions: the cutoffs and the balance
// bound as the probabilities define them (worked out here another way than
// the module does), the false alarms they allow together, and where alarms
// come and do not come in runs, windows and walks built around them.
#include "pc/health/source_health.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pc/json/json.h"

namespace pc {
namespace {

struct Claim {
    double entropy_bits;
    int alpha_log2;
};

// The claims the tests are checked at: a full-entropy source, a half and a
// one-bit one, each at the default false-alarm chance, the former default
// and a much larger one.
const Claim kClaims[] = {{8, 45}, {4, 45}, {1, 45}, {8, 40}, {8, 20}, {4, 20}, {1, 20}};

std::string name_of(const Claim& c) {
    char text[48];
    std::snprintf(text, sizeof text, "H = %g, alpha = 2^-%d", c.entropy_bits, c.alpha_log2);
    return text;
}

HealthParameters parameters_of(const Claim& c) { return {c.entropy_bits, c.alpha_log2}; }

// The repetition cutoff by its definition: the least C for which C - 1 more
// characters equal to the first have a chance of alpha at most, 2^-H a character.
int repetition_by_definition(const Claim& c) {
    const long double alpha = std::exp2(-(long double)c.alpha_log2);
    int cutoff = 1;
    while (std::exp2(-(long double)c.entropy_bits * (cutoff - 1)) > alpha) ++cutoff;
    return cutoff;
}

// P(X = k), X binomial (n, p), by the ratio of one term to the next from P(X = 0).
std::vector<long double> binomial_terms(int n, long double p) {
    std::vector<long double> terms(std::size_t(n) + 1);
    terms[0] = std::pow(1 - p, (long double)n);
    for (int k = 0; k < n; ++k)
        terms[std::size_t(k) + 1] = terms[std::size_t(k)] * (n - k) / (k + 1) * p / (1 - p);
    return terms;
}

// The proportion cutoff by its definition: 1 + the least k with
// P(X <= k) >= 1 - alpha, the binomial's probabilities summed from below.
int proportion_by_definition(const Claim& c, int window) {
    const auto terms = binomial_terms(window, std::exp2(-(long double)c.entropy_bits));
    const long double alpha = std::exp2(-(long double)c.alpha_log2);
    long double below = terms[0];
    int k = 0;
    while (below < 1 - alpha && k < window) below += terms[std::size_t(++k)];
    return 1 + k;
}

// P(X >= c), X binomial (n, p), summed from the top.
long double upper_tail(int n, long double p, int c) {
    const auto terms = binomial_terms(n, p);
    long double tail = 0;
    for (int k = n; k >= c; --k) tail += terms[std::size_t(k)];
    return tail;
}

TEST(HealthCutoffs, AgreeWithTheirDefinitions) {
    for (const Claim& c : kClaims) {
        SCOPED_TRACE(name_of(c));
        const int rct = repetition_cutoff(parameters_of(c));
        const int apt = proportion_cutoff(parameters_of(c));
        EXPECT_EQ(rct, repetition_by_definition(c));
        EXPECT_EQ(apt, proportion_by_definition(c, kProportionWindow));
        // The formula as it is usually written, for the repetition test.
        EXPECT_EQ(rct, 1 + int(std::ceil(c.alpha_log2 / c.entropy_bits)));
        // A bit's: H = 1, a window of 1024.
        const SourceHealth health(parameters_of(c));
        const Claim bit{1, c.alpha_log2};
        EXPECT_EQ(health.bits_tested(), c.entropy_bits == 8);
        EXPECT_EQ(health.bit_repetition_cutoff(), repetition_by_definition(bit));
        EXPECT_EQ(health.bit_proportion_cutoff(), proportion_by_definition(bit, 1024));
        std::printf("%s: repetition cutoff %d, proportion cutoff %d of %d; a bit's %d, %d of %d\n",
                    name_of(c).c_str(), rct, apt, kProportionWindow, health.bit_repetition_cutoff(),
                    health.bit_proportion_cutoff(), kBitProportionWindow);
    }
}

TEST(HealthCutoffs, AFractionalClaimAndOneNoWindowCanFail) {
    // 7.5 bits: ceil(40 / 7.5) = 6 more, so 7 in a row.
    EXPECT_EQ(repetition_cutoff({7.5, 40}), 7);
    EXPECT_EQ(proportion_cutoff({7.5, 40}), proportion_by_definition({7.5, 40}, 512));
    // A claim so small that 512 alike is likelier than alpha: the window
    // test can never fail, and says so with a cutoff beyond the window.
    EXPECT_EQ(proportion_cutoff({0.001, 1}), kProportionWindow + 1);
}

// ln of the chance Levy's maximal inequality and Hoeffding's bound give a
// fair bit for reaching `bound` in epoch k: 4 exp(-bound^2 / 2^(k+2)).
long double log_epoch_chance(std::uint64_t bound, int k) {
    return std::log(4.0L) - (long double)bound * bound / std::exp2((long double)k + 2);
}

TEST(BalanceBound, IsTheLeastWholeBoundWithinEachEpochsShareOfAlpha) {
    for (const int alpha_log2 : {45, 40, 20, 8, 1, 64}) {
        SCOPED_TRACE("alpha 2^-" + std::to_string(alpha_log2));
        const long double log_alpha = -alpha_log2 * std::log(2.0L);
        long double total = 0;
        for (int k = 0; k < 64; ++k) {
            SCOPED_TRACE("epoch " + std::to_string(k));
            const long double share = log_alpha - std::log((long double)(k + 1) * (k + 2));
            const std::uint64_t bound = balance_bound(alpha_log2, k);
            EXPECT_LE(log_epoch_chance(bound, k), share);
            EXPECT_GT(log_epoch_chance(bound - 1, k), share);
            total += std::exp(log_epoch_chance(bound, k));
            // It grows from one epoch to the next.
            if (k > 0) {
                EXPECT_GT(bound, balance_bound(alpha_log2, k - 1));
            }
        }
        EXPECT_LE(total, std::exp(log_alpha));
    }
    // At the default, worked out apart (docs/health.md): 2^k <= n < 2^(k+1).
    const std::pair<int, std::uint64_t> known[] = {
        {0, 12}, {6, 97}, {7, 138}, {10, 392}, {11, 556}, {12, 787}, {20, 12743}, {40, 13268388}};
    for (const auto& [k, bound] : known) EXPECT_EQ(balance_bound(45, k), bound) << "epoch " << k;
    EXPECT_EQ(balance_epoch(1), 0);
    EXPECT_EQ(balance_epoch(1023), 9);
    EXPECT_EQ(balance_epoch(1024), 10);
}

// At the default claim, every test of a port together: the false alarms a
// sound source at 1 MB/s raises in 13 days, from the exact chances of the
// cutoffs the module chose (a window's first value counts itself, so its
// others must reach C' - 1 of W - 1).
TEST(HealthBudget, AllTheTestsTogetherFalselyAlarmLessThanOnceIn13DaysAt1MBps) {
    const SourceHealth health;
    const long double characters = 13.0L * 86400 * 1e6;
    const long double byte_rct =
        std::pow(256.0L, -(long double)(health.repetition_cutoff() - 1)) * 255 / 256;
    const long double byte_apt =
        upper_tail(kProportionWindow - 1, 1.0L / 256, health.proportion_cutoff() - 1) /
        kProportionWindow;
    const long double bit_rct = std::exp2(-(long double)health.bit_repetition_cutoff());
    const long double bit_apt =
        upper_tail(kBitProportionWindow - 1, 0.5L, health.bit_proportion_cutoff() - 1) /
        kBitProportionWindow;
    // A run's balance tests: alpha each at most, whatever its length.
    const long double balance = 8 * std::exp2(-(long double)health.parameters().alpha_log2);
    const long double in_13_days = characters * (byte_rct + byte_apt + 8 * (bit_rct + bit_apt));
    std::printf(
        "in 13 days at 1 MB/s: %.4Lf false alarms (byte rct %.2Le, apt %.2Le, bits' rct "
        "%.2Le, apt %.2Le a character), and %.2Le a run of the balance tests\n",
        in_13_days, byte_rct, byte_apt, 8 * bit_rct, 8 * bit_apt, balance);
    EXPECT_LT(in_13_days + balance, 1.0L);
    // And the alarm rate stays within the reach of its figure: one in 98 days.
    EXPECT_NEAR(double(in_13_days), 0.132, 0.001);
}

// Where the alarms came in a fed sequence: (index, mask) pairs, of the
// alarms in `only`.
struct Raised {
    std::size_t at;
    std::uint32_t alarms;
    bool operator==(const Raised&) const = default;
};

constexpr std::uint32_t kByteAlarms = kRepetitionAlarm | kProportionAlarm;

std::vector<Raised> feed_all(SourceHealth& health, const std::vector<std::uint8_t>& values,
                             std::uint32_t only = ~0u) {
    std::vector<Raised> raised;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (const std::uint32_t a = health.feed(values[i]) & only) raised.push_back({i, a});
    return raised;
}

std::string show(const std::vector<Raised>& raised) {
    std::string text;
    for (const Raised& r : raised) {
        char mask[16];
        std::snprintf(mask, sizeof mask, "%08X", r.alarms);
        text += "[" + std::to_string(r.at) + ": " + mask + "] ";
    }
    return text.empty() ? "none" : text;
}

// Ten different values, then `run` zeros, then one more different value.
std::vector<std::uint8_t> with_run(int run) {
    std::vector<std::uint8_t> v;
    for (std::uint8_t i = 1; i <= 10; ++i) v.push_back(i);
    v.insert(v.end(), std::size_t(run), 0x00);
    v.push_back(0x77);
    return v;
}

TEST(RepetitionCountTest, CMinusOneRepeatsPassCFailOnceHoweverLong) {
    for (const Claim& c : kClaims) {
        SCOPED_TRACE(name_of(c));
        const int cutoff = repetition_cutoff(parameters_of(c));
        struct Case {
            int run;
            std::vector<Raised> expected;
        };
        const Case cases[] = {
            {cutoff - 1, {}},
            {cutoff, {{10 + std::size_t(cutoff) - 1, kRepetitionAlarm}}},
            {cutoff + 100, {{10 + std::size_t(cutoff) - 1, kRepetitionAlarm}}},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE("a run of " + std::to_string(k.run));
            SourceHealth health(parameters_of(c));
            const auto raised = feed_all(health, with_run(k.run), kByteAlarms);
            EXPECT_EQ(raised, k.expected) << show(raised);
            EXPECT_EQ(health.repetition_alarms(), k.expected.size());
            EXPECT_EQ(health.proportion_alarms(), 0u);
        }
    }
}

TEST(RepetitionCountTest, EachRunCountsAndAnotherValueInTheRunStartsAgain) {
    SourceHealth health({8, 40});  // 6 in a row
    std::vector<std::uint8_t> v = {1, 2};
    for (int run : {6, 5, 6, 9}) {
        v.insert(v.end(), std::size_t(run), 0xAA);
        v.push_back(0x55);
    }
    const auto raised = feed_all(health, v, kByteAlarms);
    // Runs start at 2, 9, 15, 22: the sixth of each of the full ones alarms.
    EXPECT_EQ(raised, (std::vector<Raised>{
                          {7, kRepetitionAlarm}, {20, kRepetitionAlarm}, {27, kRepetitionAlarm}}))
        << show(raised);
}

// One window of 512 opening with 0x41, holding `count` of it spread from the
// first character to the last (the last is one of them), the others a
// cycle of other values that never repeats one after another.
std::vector<std::uint8_t> window_with(int count) {
    std::vector<std::uint8_t> v(kProportionWindow);
    std::uint8_t other = 0x42;
    for (auto& x : v) {
        x = other;
        other = std::uint8_t(other == 0xFF ? 0x42 : other + 1);
    }
    for (int i = 0; i < count; ++i)
        v[std::size_t(std::lround(double(i) * (kProportionWindow - 1) / (count - 1)))] = 0x41;
    return v;
}

std::vector<std::uint8_t> then(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(AdaptiveProportionTest, AWindowJustUnderTheCutoffPassesAtItFailsOnItsLastCharacter) {
    for (const Claim& c : kClaims) {
        SCOPED_TRACE(name_of(c));
        const int cutoff = proportion_cutoff(parameters_of(c));
        const std::size_t last = kProportionWindow - 1;
        const auto under = window_with(cutoff - 1);
        const auto at = window_with(cutoff);
        struct Case {
            const char* what;
            std::vector<std::uint8_t> values;
            std::vector<Raised> expected;
        };
        const Case cases[] = {
            {"just under", under, {}},
            {"at the cutoff", at, {{last, kProportionAlarm}}},
            // The next window's first character is no part of this one.
            {"under, then the value opens the next window", then(under, {0x41}), {}},
            // Each window counts afresh: one that reaches it, one that does not, one that does.
            {"three windows",
             then(then(at, under), at),
             {{last, kProportionAlarm}, {3 * last + 2, kProportionAlarm}}},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            SourceHealth health(parameters_of(c));
            const auto raised = feed_all(health, k.values, kByteAlarms);
            EXPECT_EQ(raised, k.expected) << show(raised);
            EXPECT_EQ(health.repetition_alarms(), 0u);
        }
    }
}

TEST(AdaptiveProportionTest, OnlyTheWindowsFirstValueIsCounted) {
    // 0x00 fills the window but for its first character: no alarm.
    const HealthParameters p{8, 40};
    std::vector<std::uint8_t> v(kProportionWindow, 0x00);
    v[0] = 0x01;
    for (std::size_t i = 1; i < v.size(); i += 2) v[i] = 0x02;  // no run of zeros
    SourceHealth health(p);
    EXPECT_EQ(feed_all(health, v, kByteAlarms), std::vector<Raised>{});
}

// Characters whose bits but `bit` are random (from a fixed seed: any other
// bit's alarm here would be a false one, of a chance of 2^-45), with `bit`
// set where `pattern(i)` says.
template <typename Pattern>
std::vector<std::uint8_t> bit_stream(int bit, std::size_t length, Pattern pattern) {
    std::vector<std::uint8_t> v(length);
    std::mt19937 random(std::uint32_t(length * 8 + std::size_t(bit)));
    const unsigned flag = 1u << bit;
    for (std::size_t i = 0; i < length; ++i)
        v[i] = std::uint8_t((random() & ~flag) | (pattern(i) ? flag : 0));
    return v;
}

// Bit 3 alternating for 200 characters, then set for `run`, then alternating again.
std::vector<std::uint8_t> bit_run(std::size_t run) {
    return bit_stream(3, 200 + run + 50, [run](std::size_t i) {
        return i < 200 || i >= 200 + run ? i % 2 == 1 : true;
    });
}

TEST(BitRepetitionTest, ABitHeldCMinusOneCharactersPassesCFailsOnceAndABreakEndsTheRun) {
    const HealthParameters p;  // a bit's run of 46
    const std::size_t cutoff = std::size_t(SourceHealth(p).bit_repetition_cutoff());
    ASSERT_EQ(cutoff, 46u);
    struct Case {
        const char* what;
        std::size_t run;
        std::size_t interrupt_at;  // 0: none
        std::vector<Raised> expected;
    };
    // The run starts at 199, the last alternating character with the bit set.
    const std::size_t first = 199;
    const Case cases[] = {
        {"C - 1", cutoff - 2, 0, {}},
        {"C", cutoff - 1, 0, {{first + cutoff - 1, bit_alarm(kBitRepetitionAlarm, 3)}}},
        {"C + 100", cutoff + 99, 0, {{first + cutoff - 1, bit_alarm(kBitRepetitionAlarm, 3)}}},
        // A break halfway: two runs of 30 or so, neither long enough.
        {"C + 10, broken halfway", cutoff + 9, first + 30, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourceHealth health(p);
        const auto v = bit_run(c.run);
        std::vector<Raised> raised;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (c.interrupt_at && i == c.interrupt_at) health.interrupt();
            if (const std::uint32_t a = health.feed(v[i])) raised.push_back({i, a});
        }
        EXPECT_EQ(raised, c.expected) << show(raised);
        EXPECT_EQ(health.bit_repetition_alarms(3), c.expected.size());
    }
}

TEST(RepetitionCountTest, ABreakOrADamagedCharacterEndsTheRun) {
    // 00*3, break, 00*3 at 6 in a row: two runs of 3, not one of 6.
    const std::vector<std::uint8_t> zeros(3, 0x00);
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "broken" : "not broken");
        SourceHealth health({8, 40});
        feed_all(health, {0x10, 0x00, 0x00, 0x00});
        if (broken) health.interrupt();
        const auto raised = feed_all(health, zeros, kByteAlarms);
        EXPECT_EQ(raised.size(), broken ? 0u : 1u) << show(raised);
    }
}

// Bit `bit` set in `ones` of every `of` characters, as evenly as they go.
std::vector<std::uint8_t> leaning(int bit, std::size_t length, std::size_t ones, std::size_t of) {
    return bit_stream(bit, length,
                      [=](std::size_t i) { return (i + 1) * ones / of != i * ones / of; });
}

TEST(BitProportionTest, AWindowJustUnderTheCutoffPassesAtItFailsOnItsCharacter) {
    const HealthParameters p;
    const int cutoff = SourceHealth(p).bit_proportion_cutoff();
    ASSERT_EQ(cutoff, 633);
    // Bit 5 set in the window's first character and in `count` in all, the
    // last of them at `last`; spread so that it neither runs nor leans far.
    const auto window = [](int count, std::size_t last) {
        std::vector<bool> set(kBitProportionWindow, false);
        for (int i = 0; i < count; ++i)
            set[std::size_t(std::lround(double(i) * double(last) / (count - 1)))] = true;
        return bit_stream(5, kBitProportionWindow, [set](std::size_t i) { return set[i]; });
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> values;
        std::vector<Raised> expected;
    };
    const Case cases[] = {
        {"just under", window(cutoff - 1, 1023), {}},
        {"at it, on the last character",
         window(cutoff, 1023),
         {{1023, bit_alarm(kBitProportionAlarm, 5)}}},
        {"past it before the last character, once",
         window(cutoff + 60, 1023),
         {{std::size_t(std::lround(double(cutoff - 1) * 1023 / (cutoff + 59))),
           bit_alarm(kBitProportionAlarm, 5)}}},
        // The next window counts afresh.
        {"under, then a window of the bit even",
         then(window(cutoff - 1, 1023), bit_stream(5, 1024, [](std::size_t i) { return i % 2; })),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourceHealth health(p);
        const auto raised = feed_all(health, c.values, 0xFFu << 16);
        EXPECT_EQ(raised, c.expected) << show(raised);
    }
}

// Where a walk of bit `bit` in `values` first reaches the balance bound of
// the definition, and how often it comes back within half of it and reaches
// it again: the alarms the balance test should raise.
std::vector<Raised> balance_by_definition(const std::vector<std::uint8_t>& values, int bit,
                                          int alpha_log2) {
    std::vector<Raised> out;
    long long walk = 0;
    bool beyond = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        walk += (values[i] >> bit) & 1 ? 1 : -1;
        const std::uint64_t n = i + 1;
        int k = 0;
        while ((n >> (k + 1)) != 0) ++k;
        const long double bound = std::ceil(
            std::sqrt(std::exp2((long double)k + 2) *
                      (std::log(4.0L * (k + 1) * (k + 2)) + alpha_log2 * std::log(2.0L))));
        const long double off = std::fabs((long double)walk);
        if (!beyond && off >= bound) {
            beyond = true;
            out.push_back({i, bit_alarm(kBitBalanceAlarm, bit)});
        } else if (beyond && off < std::floor(bound / 2)) {
            beyond = false;
        }
    }
    return out;
}

TEST(BitBalanceTest, ALeaningBitIsCaughtWhereItsWalkReachesTheBound) {
    struct Case {
        const char* what;
        int bit;
        std::vector<std::uint8_t> values;
        std::size_t within;  // the first alarm comes before this character
        std::size_t alarms;
    };
    const auto clear = [](std::size_t) { return false; };
    const auto set = [](std::size_t) { return true; };
    const Case cases[] = {
        {"bit 2 at 60 %", 2, leaning(2, 6000, 3, 5), 2100, 1},
        {"bit 6 at 40 %", 6, leaning(6, 6000, 2, 5), 2100, 1},
        {"bit 2 set from the start", 2, bit_stream(2, 300, set), 100, 1},
        {"bit 0 at 55 %", 0, leaning(0, 20000, 11, 20), 9000, 1},
        // 3000 at 60 %, back within half the bound by 40000 even, then 60 %
        // again: two alarms.
        {"bit 1 leans, recovers, leans again", 1,
         then(then(leaning(1, 3000, 3, 5),
                   bit_stream(1, 40000, [](std::size_t i) { return i % 2 == 0; })),
              leaning(1, 20000, 3, 5)),
         2100, 2},
        {"bit 7 even", 7, bit_stream(7, 5000, [](std::size_t i) { return i % 4 < 2; }), 0, 0},
        {"bit 4 clear for 60, then even", 4,
         then(bit_stream(4, 60, clear), bit_stream(4, 5000, [](std::size_t i) { return i % 2; })),
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourceHealth health;
        const auto raised = feed_all(health, c.values, 0xFFu << 24);
        EXPECT_EQ(raised, balance_by_definition(c.values, c.bit, 45)) << show(raised);
        ASSERT_EQ(raised.size(), c.alarms) << show(raised);
        EXPECT_EQ(health.bit_balance_alarms(c.bit), c.alarms);
        if (c.alarms) {
            EXPECT_LT(raised[0].at, c.within);
        }
    }
}

TEST(BitTests, AClaimBelow8BitsTestsNoBit) {
    SourceHealth health({7.5, 45});
    const auto raised = feed_all(health, bit_stream(2, 3000, [](std::size_t) { return true; }));
    EXPECT_EQ(raised, std::vector<Raised>{}) << show(raised);
    EXPECT_FALSE(health.bits_tested());
    const std::string figures = health_figures("COM1", &health);
    EXPECT_EQ(figures.find("health_bit_rct_cutoff"), std::string::npos) << figures;
    EXPECT_EQ(figures.find("bit2_rct"), std::string::npos) << figures;
}

TEST(SourceHealthBits, OnesAndZOfEachBit) {
    SourceHealth health;
    // Four characters: bit 0 set in three, bit 7 in one, bit 1 in none.
    for (std::uint8_t v : {0x01, 0x01, 0x81, 0x00}) health.feed(v);
    struct Case {
        int bit;
        std::uint64_t ones;
        double z;  // (ones - 2) / sqrt(1)
    };
    const Case cases[] = {{0, 3, 1.0}, {7, 1, -1.0}, {1, 0, -2.0}};
    EXPECT_EQ(health.tested(), 4u);
    for (const Case& k : cases) {
        SCOPED_TRACE("bit " + std::to_string(k.bit));
        EXPECT_EQ(health.ones(k.bit), k.ones);
        EXPECT_DOUBLE_EQ(health.bit_z(k.bit), k.z);
    }
    EXPECT_EQ(SourceHealth().bit_z(0), 0.0);  // no characters yet
}

TEST(SourceHealthTexts, WhatTheOperatorAndTheFiguresSay) {
    SourceHealth health({8, 40});
    std::vector<std::uint8_t> v = {0x10};
    v.insert(v.end(), 6, 0x00);
    feed_all(health, v);
    EXPECT_EQ(alarm_text(health, kRepetitionAlarm, 0x00, "12:03:05 (14.2 s into the run)"),
              "health: the value 0x00 came 6 times in a row at 12:03:05 (14.2 s into the run): "
              "the source may be stuck");
    EXPECT_EQ(alarm_text(health, kProportionAlarm, 0x10, "1.0 s into the run"),
              "health: the value 0x10 came " + std::to_string(health.proportion_cutoff()) +
                  " times in 7 characters at 1.0 s into the run: the source may be biased");
    EXPECT_EQ(alarm_summary(health),
              "health: 1 repetition count alarm and 0 adaptive proportion alarms in 7 characters "
              "tested (8 bits of entropy a character claimed, alpha 2^-40): the source failed "
              "its health tests");
    EXPECT_EQ(alarm_summary(SourceHealth()), "");
    const std::string figures = health_figures("COM1", &health);
    for (const char* line :
         {"COM1_health_rct 1\n", "COM1_health_apt 0\n", "COM1_health_tested 7\n",
          "COM1_health_rct_cutoff 6\n", "COM1_bit4_ones 1\n", "COM1_bit0_ones 0\n",
          "COM1_health_bit_rct_cutoff 41\n", "COM1_bit4_rct 0\n", "COM1_bit4_balance 0\n"})
        EXPECT_NE(figures.find(line), std::string::npos) << line << " not in\n" << figures;
    // bit 4: (1 - 3.5) / sqrt(1.75)
    EXPECT_NE(figures.find("COM1_bit4_z -1.890\n"), std::string::npos) << figures;
    EXPECT_EQ(health_figures("COM2", nullptr),
              "COM2_health_rct 0\nCOM2_health_apt 0\nCOM2_health_tested 0\n");
}

TEST(SourceHealthTexts, ABitsAlarmsNameTheBit) {
    // Bit 2 set from the start, the others random: its run of 46 at
    // character 45, its balance at 97 (the bound of 64 to 127 characters).
    SourceHealth health;
    const auto v = bit_stream(2, 1000, [](std::size_t) { return true; });
    const auto raised = feed_all(health, v);
    ASSERT_EQ(raised, (std::vector<Raised>{{45, bit_alarm(kBitRepetitionAlarm, 2)},
                                           {96, bit_alarm(kBitBalanceAlarm, 2)},
                                           {632, bit_alarm(kBitProportionAlarm, 2)}}))
        << show(raised);
    EXPECT_EQ(alarm_text(health, bit_alarm(kBitRepetitionAlarm, 2), v[45], "0.1 s into the run"),
              "health: bit 2 was 1 in 46 characters in a row at 0.1 s into the run: the bit may "
              "be stuck");
    EXPECT_EQ(alarm_text(health, bit_alarm(kBitBalanceAlarm, 2), v[96], "0.1 s into the run"),
              "health: bit 2 was 1 in 97 of 97 characters at 0.1 s into the run (z = +9.85, "
              "beyond its bound of 9.85 for that many): the bit may be biased");
    // The window's count as it stands (all 1000 fed): 1000 of 1000.
    EXPECT_EQ(alarm_text(health, bit_alarm(kBitProportionAlarm, 2), v[632], "0.2 s into the run"),
              "health: bit 2 was 1 in 633 of 1000 characters at 0.2 s into the run: the bit may "
              "be biased");
    EXPECT_EQ(alarm_name(kRepetitionAlarm), "rct");
    EXPECT_EQ(alarm_name(kProportionAlarm), "apt");
    EXPECT_EQ(alarm_name(bit_alarm(kBitRepetitionAlarm, 2)), "bit2 rct");
    EXPECT_EQ(alarm_name(bit_alarm(kBitProportionAlarm, 7)), "bit7 apt");
    EXPECT_EQ(alarm_name(bit_alarm(kBitBalanceAlarm, 0)), "bit0 balance");
    EXPECT_EQ(alarm_summary(health),
              "health: 0 repetition count alarms and 0 adaptive proportion alarms; bit 2: 1 "
              "repetition count, 1 adaptive proportion and 1 balance alarm in 1000 characters "
              "tested (8 bits of entropy a character claimed, alpha 2^-45): the source failed "
              "its health tests");
    const std::string figures = health_figures("COM1", &health);
    for (const char* line : {"COM1_bit2_rct 1\n", "COM1_bit2_apt 1\n", "COM1_bit2_balance 1\n",
                             "COM1_bit3_rct 0\n", "COM1_health_bit_apt_cutoff 633\n"})
        EXPECT_NE(figures.find(line), std::string::npos) << line << " not in\n" << figures;
    // The journal's object: every member, the bits' as arrays of 8.
    const auto object = json::parse(health_json(health));
    ASSERT_TRUE(object) << object.why() << "\n" << health_json(health);
    std::string ones;
    for (int bit = 0; bit < 8; ++bit) {
        std::uint64_t n = 0;
        for (const std::uint8_t x : v) n += (x >> bit) & 1;
        ones += (bit ? "," : "") + std::to_string(n);
    }
    EXPECT_EQ(health_json(health), R"({"repetition_alarms":0,"proportion_alarms":0,"tested":1000,)"
                                   R"("bit_repetition_alarms":[0,0,1,0,0,0,0,0],)"
                                   R"("bit_proportion_alarms":[0,0,1,0,0,0,0,0],)"
                                   R"("bit_balance_alarms":[0,0,1,0,0,0,0,0],)"
                                   R"("bit_ones":[)" +
                                       ones + "]}");
}

}  // namespace
}  // namespace pc
