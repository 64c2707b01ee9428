// The continuous health tests of a random source, run on every character it
// delivers, as hardware generators run them on their own raw samples:
//
//   Repetition Count Test   an alarm when one value comes C times in a row,
//                           C = 1 + ceil(-log2(alpha) / H);
//   Adaptive Proportion Test  in each window of W = 512 characters, an alarm
//                           when the window's first value comes C' times or
//                           more in it, C' = 1 + the critical value of the
//                           binomial (W, 2^-H) at 1 - alpha: the fewest
//                           occurrences that a source of H bits of min-entropy
//                           a character reaches with probability alpha at most.
//
// H is the min-entropy per character the source is claimed to have (8 for a
// source sold as full-entropy), alpha the chance of a false alarm on a sound
// source (2^-40: about one in 13 days at 1 MB/s). An alarm says the source
// may be stuck or biased; no alarm does not make a source random.
//
// SourceHealth is a value fed one character at a time: per character a
// compare and a counter for each test, and one count per byte value (the
// ones of each bit come from those at the end). A run of C or more repeats
// is one alarm, and so is a window that reaches C'.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc {

struct HealthParameters {
    double entropy_bits = 8;  // H, more than 0 and at most 8
    int alpha_log2 = 40;      // alpha = 2^-alpha_log2
};

// The Adaptive Proportion Test's window, in characters.
constexpr int kProportionWindow = 512;

// C = 1 + ceil(-log2(alpha) / H).
int repetition_cutoff(const HealthParameters& p);
// C' = 1 + the least k with P(X <= k) >= 1 - alpha, X binomial (window, 2^-H);
// window + 1 when even every character alike is not that unlikely (the test
// can then not fail).
int proportion_cutoff(const HealthParameters& p, int window = kProportionWindow);

// Which tests one character set off (feed's result: a mask of these).
enum HealthAlarm : unsigned { kRepetitionAlarm = 1, kProportionAlarm = 2 };

class SourceHealth {
public:
    explicit SourceHealth(const HealthParameters& p = {});

    // One character: 0, or the alarms it raised (kRepetitionAlarm,
    // kProportionAlarm) when it made a run reach C or its window reach C'.
    unsigned feed(std::uint8_t value) {
        ++count_[value];
        unsigned alarms = 0;
        if (value == last_) {
            if (++run_ == repetition_cutoff_) {
                ++repetition_alarms_;
                alarms |= kRepetitionAlarm;
            }
        } else {
            last_ = value;
            run_ = 1;
        }
        if (window_seen_ == kProportionWindow) {
            reference_ = value;
            matches_ = 1;
            window_seen_ = 1;
        } else {
            ++window_seen_;
            if (value == reference_ && ++matches_ == proportion_cutoff_) {
                ++proportion_alarms_;
                alarms |= kProportionAlarm;
            }
        }
        return alarms;
    }

    const HealthParameters& parameters() const { return parameters_; }
    int repetition_cutoff() const { return int(repetition_cutoff_); }
    int proportion_cutoff() const { return proportion_cutoff_; }
    std::uint64_t repetition_alarms() const { return repetition_alarms_; }
    std::uint64_t proportion_alarms() const { return proportion_alarms_; }
    // Characters of the present window so far, its first included (1 to W).
    int window_seen() const { return window_seen_; }

    // Characters fed, and how many had bit `bit` (0-7) set.
    std::uint64_t tested() const;
    std::uint64_t ones(int bit) const;
    // (ones - n/2) / sqrt(n/4) over the n characters fed; 0 before any.
    double bit_z(int bit) const;

private:
    HealthParameters parameters_;
    std::uint64_t repetition_cutoff_;
    int proportion_cutoff_;
    std::array<std::uint64_t, 256> count_{};
    unsigned last_ = 256;    // no character yet: equal to none
    std::uint64_t run_ = 0;  // a source stuck for hours does not wrap it
    unsigned reference_ = 256;
    int matches_ = 0;
    int window_seen_ = kProportionWindow;  // the first character opens a window
    std::uint64_t repetition_alarms_ = 0;
    std::uint64_t proportion_alarms_ = 0;
};

// What the operator is told, after "COM1: ": an alarm as `value` raised it,
// at `when` ("12:03:05 (14.2 s into the run)"):
// "health: the value 0x00 came 6 times in a row at WHEN: the source may be stuck".
std::string alarm_text(const SourceHealth& health, HealthAlarm alarm, std::uint8_t value,
                       const std::string& when);
// At exit: the alarms of the run and the characters tested; empty when none.
std::string alarm_summary(const SourceHealth& health);
// For PC_STATS, "name value" lines: PORT_health_rct, PORT_health_apt,
// PORT_health_tested, the cutoffs, and each bit's PORT_bitN_ones and
// PORT_bitN_z; for a port not tested (nullptr), 0 alarms in 0 characters.
std::string health_figures(const std::string& port, const SourceHealth* health);

}  // namespace pc
