// The two health tests against their definitions: the cutoffs as the
// probabilities define them (worked out here another way than the module
// does), and where alarms come and do not come in runs and windows built
// around those cutoffs.
#include "pc/health/source_health.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {
namespace {

struct Claim {
    double entropy_bits;
    int alpha_log2;
};

// The claims the tests are checked at: a full-entropy source, a half and a
// one-bit one, each at the default false-alarm chance and at a much larger one.
const Claim kClaims[] = {{8, 40}, {4, 40}, {1, 40}, {8, 20}, {4, 20}, {1, 20}};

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

// The proportion cutoff by its definition: 1 + the least k with
// P(X <= k) >= 1 - alpha, the binomial's probabilities summed from below
// with the ratio of one term to the next.
int proportion_by_definition(const Claim& c, int window) {
    const long double p = std::exp2(-(long double)c.entropy_bits);
    const long double alpha = std::exp2(-(long double)c.alpha_log2);
    long double term = std::pow(1 - p, (long double)window);
    long double below = term;
    int k = 0;
    while (below < 1 - alpha && k < window) {
        term *= (long double)(window - k) / (k + 1) * p / (1 - p);
        below += term;
        ++k;
    }
    return 1 + k;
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
        std::printf("%s: repetition cutoff %d, proportion cutoff %d of %d\n", name_of(c).c_str(),
                    rct, apt, kProportionWindow);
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

// Where the alarms came in a fed sequence: (index, mask) pairs.
struct Raised {
    std::size_t at;
    unsigned alarms;
    bool operator==(const Raised&) const = default;
};

std::vector<Raised> feed_all(SourceHealth& health, const std::vector<std::uint8_t>& values) {
    std::vector<Raised> raised;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (const unsigned a = health.feed(values[i])) raised.push_back({i, a});
    return raised;
}

std::string show(const std::vector<Raised>& raised) {
    std::string text;
    for (const Raised& r : raised)
        text += "[" + std::to_string(r.at) + ": " + std::to_string(r.alarms) + "] ";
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
            const auto raised = feed_all(health, with_run(k.run));
            EXPECT_EQ(raised, k.expected) << show(raised);
            EXPECT_EQ(health.repetition_alarms(), k.expected.size());
            EXPECT_EQ(health.proportion_alarms(), 0u);
        }
    }
}

TEST(RepetitionCountTest, EachRunCountsAndABreakInTheRunStartsAgain) {
    SourceHealth health({8, 40});  // 6 in a row
    std::vector<std::uint8_t> v = {1, 2};
    for (int run : {6, 5, 6, 9}) {
        v.insert(v.end(), std::size_t(run), 0xAA);
        v.push_back(0x55);
    }
    const auto raised = feed_all(health, v);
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

TEST(AdaptiveProportionTest, AWindowJustUnderTheCutoffPassesAtItFailsOnItsLastCharacter) {
    for (const Claim& c : kClaims) {
        SCOPED_TRACE(name_of(c));
        const int cutoff = proportion_cutoff(parameters_of(c));
        const std::size_t last = kProportionWindow - 1;
        const auto under = window_with(cutoff - 1);
        const auto at = window_with(cutoff);
        auto then = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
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
            const auto raised = feed_all(health, k.values);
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
    EXPECT_EQ(feed_all(health, v), std::vector<Raised>{});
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
          "COM1_health_rct_cutoff 6\n", "COM1_bit4_ones 1\n", "COM1_bit0_ones 0\n"})
        EXPECT_NE(figures.find(line), std::string::npos) << line << " not in\n" << figures;
    // bit 4: (1 - 3.5) / sqrt(1.75)
    EXPECT_NE(figures.find("COM1_bit4_z -1.890\n"), std::string::npos) << figures;
    EXPECT_EQ(health_figures("COM2", nullptr),
              "COM2_health_rct 0\nCOM2_health_apt 0\nCOM2_health_tested 0\n");
}

}  // namespace
}  // namespace pc
