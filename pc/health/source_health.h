// The continuous health tests of a random source, run on every character it
// delivers, as hardware generators run them on their own raw samples.
//
// On the characters, as values of H bits of min-entropy each:
//   Repetition Count Test   an alarm when one value comes C times in a row,
//                           C = 1 + ceil(-log2(alpha) / H);
//   Adaptive Proportion Test  in each window of W = 512 characters, an alarm
//                           when the window's first value comes C' times or
//                           more in it, C' = 1 + the critical value of the
//                           binomial (W, 2^-H) at 1 - alpha: the fewest
//                           occurrences that a source of H bits of min-entropy
//                           a character reaches with probability alpha at most.
// On each of the 8 bits, as a binary source of 1 bit of min-entropy (only
// when the characters claim H = 8: a source that claims less may have a
// biased bit by its nature):
//   the same two tests with H = 1 and a window of 1024, and
//   Balance Test            an alarm when |2 ones - n| over the n characters
//                           of the run reaches balance_bound(n): a bound that
//                           grows with n so that a fair bit reaches it in a
//                           run of any length with a chance of alpha at most
//                           (docs/health.md derives it).
//
// H is the min-entropy per character the source is claimed to have (8 for a
// source sold as full-entropy), alpha each test's chance of a false alarm on
// a sound source at a given character (the balance tests: in a run). The
// default 2^-45 keeps all 26 tests of a port together below one false alarm
// in 13 days at 1 MB/s (docs/health.md). An alarm says the source may be
// stuck or biased; no alarm does not make a source random.
//
// SourceHealth is a value fed one character at a time. The bits' tests run
// side by side, eight lanes to a 64-bit word (runs in bytes, a window's
// matches in 16-bit lanes); the balance test looks at a bit within a window
// only when the bit is near enough to its bound to reach it there. A run of
// C or more repeats is one alarm, and so is a window that reaches C', and a
// bit's excursion beyond its balance bound.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>

namespace pc {

struct HealthParameters {
    double entropy_bits = 8;  // H, more than 0 and at most 8
    int alpha_log2 = 45;      // alpha = 2^-alpha_log2, 1 to 64
};

// The Adaptive Proportion Test's window, in characters; a bit's window.
constexpr int kProportionWindow = 512;
constexpr int kBitProportionWindow = 1024;

// C = 1 + ceil(-log2(alpha) / H).
int repetition_cutoff(const HealthParameters& p);
// C' = 1 + the least k with P(X <= k) >= 1 - alpha, X binomial (window, 2^-H);
// window + 1 when even every character alike is not that unlikely (the test
// can then not fail).
int proportion_cutoff(const HealthParameters& p, int window = kProportionWindow);
// The bits are tested on their own only under a claim of 8 bits a character.
inline bool bits_tested(const HealthParameters& p) { return p.entropy_bits == 8; }
// A bit's claim: 1 bit of min-entropy, alpha as the characters'.
inline HealthParameters bit_parameters(const HealthParameters& p) { return {1, p.alpha_log2}; }

// The balance test's bound on |2 ones - n| at the n-th character (n >= 1), for
// alpha = 2^-alpha_log2: in the epoch 2^k <= n < 2^(k+1) it is
// ceil(sqrt(2^(k+2) ln(4 (k+1)(k+2) / alpha))), so that a fair bit reaches it
// in that epoch with a chance of alpha / ((k+1)(k+2)) at most (Levy's maximal
// inequality and Hoeffding's bound), alpha over all epochs together.
std::uint64_t balance_bound(int alpha_log2, int epoch);
inline int balance_epoch(std::uint64_t n) { return int(std::bit_width(n)) - 1; }

// Which tests one character set off (feed's result: a mask of these): the
// characters' two tests, and for bit b each bit test's flag shifted by b.
enum HealthAlarm : std::uint32_t {
    kRepetitionAlarm = 1,
    kProportionAlarm = 2,
    kBitRepetitionAlarm = 1u << 8,   // bit 0's; bit b's is this << b
    kBitProportionAlarm = 1u << 16,  // likewise
    kBitBalanceAlarm = 1u << 24,     // likewise
};
constexpr std::uint32_t bit_alarm(HealthAlarm test, int bit) { return std::uint32_t(test) << bit; }

class SourceHealth {
public:
    explicit SourceHealth(const HealthParameters& p = {});

    // One character: 0, or the alarms it raised (a mask of HealthAlarm
    // flags) when it made a run reach its cutoff, a window reach its cutoff,
    // or a bit's balance reach its bound.
    std::uint32_t feed(std::uint8_t value) {
        ++count_[value];
        ++tested_;
        std::uint32_t alarms = 0;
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
        if (bits_) alarms |= feed_bits(value);
        return alarms;
    }

    // The line broke the sequence (a break, a character with a framing or
    // parity error, not tested itself): the next character starts every run
    // afresh. The windows and the balance go on.
    void interrupt() {
        last_ = 256;
        run_ = 0;
        bit_runs_ = 0;
    }

    const HealthParameters& parameters() const { return parameters_; }
    int repetition_cutoff() const { return int(repetition_cutoff_); }
    int proportion_cutoff() const { return proportion_cutoff_; }
    std::uint64_t repetition_alarms() const { return repetition_alarms_; }
    std::uint64_t proportion_alarms() const { return proportion_alarms_; }
    // Characters of the present window so far, its first included (1 to W).
    int window_seen() const { return window_seen_; }

    // The bits' tests: whether they run, their cutoffs, each bit's alarms.
    bool bits_tested() const { return bits_; }
    int bit_repetition_cutoff() const { return bit_repetition_cutoff_; }
    int bit_proportion_cutoff() const { return bit_proportion_cutoff_; }
    std::uint64_t bit_repetition_alarms(int bit) const { return bit_rct_alarms_[bit]; }
    std::uint64_t bit_proportion_alarms(int bit) const { return bit_apt_alarms_[bit]; }
    std::uint64_t bit_balance_alarms(int bit) const { return bit_balance_alarms_[bit]; }
    // Characters of a bit's present window so far (1 to 1024), and the bit
    // value its first character had.
    int bit_window_seen() const { return bit_window_seen_; }
    int bit_reference(int bit) const { return (bit_reference_ >> bit) & 1; }
    // Of a bit's last balance alarm: its ones, in how many characters.
    std::uint64_t balance_alarm_ones(int bit) const { return balance_alarm_[bit].ones; }
    std::uint64_t balance_alarm_tested(int bit) const { return balance_alarm_[bit].tested; }
    // Any alarm of any test so far.
    bool any_alarm() const;

    // Characters fed, and how many had bit `bit` (0-7) set.
    std::uint64_t tested() const { return tested_; }
    std::uint64_t ones(int bit) const;
    // (ones - n/2) / sqrt(n/4) over the n characters fed; 0 before any.
    double bit_z(int bit) const;

private:
    // Eight lanes of 8 or 16 bits in a 64-bit word.
    static constexpr std::uint64_t kLanes8 = 0x0101010101010101;
    static constexpr std::uint64_t kHigh8 = kLanes8 << 7;
    static constexpr std::uint64_t kLanes16 = 0x0001000100010001;
    static constexpr std::uint64_t kHigh16 = kLanes16 << 15;
    // Byte lane b all ones where bit b of the index is set; 16-bit lane b one
    // where bit b of the index (0-15) is.
    static constexpr std::array<std::uint64_t, 256> kSpread8 = [] {
        std::array<std::uint64_t, 256> t{};
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned b = 0; b < 8; ++b)
                if ((v >> b) & 1) t[v] |= std::uint64_t(0xFF) << (8 * b);
        return t;
    }();
    static constexpr std::array<std::uint64_t, 16> kSpread16 = [] {
        std::array<std::uint64_t, 16> t{};
        for (unsigned v = 0; v < 16; ++v)
            for (unsigned b = 0; b < 4; ++b)
                if ((v >> b) & 1) t[v] |= std::uint64_t(1) << (16 * b);
        return t;
    }();

    std::uint32_t feed_bits(std::uint8_t value) {
        std::uint32_t alarms = 0;
        // Repetition: a run per byte lane, held at the cutoff; a lane that
        // was below it and is at it now has just reached it.
        std::uint64_t runs = bit_runs_ & ~kSpread8[value ^ bit_last_];
        bit_last_ = value;
        const std::uint64_t below = ~(runs + bit_rct_bias_) & kHigh8;
        runs += below >> 7;
        bit_runs_ = runs;
        if (const std::uint64_t reached = (runs + bit_rct_bias_) & below)
            alarms |= bit_repetition_reached(reached);
        // Proportion: each bit's matches of its window's first value, in
        // 16-bit lanes (bits 0-3 low, 4-7 high).
        if (bit_window_seen_ == kBitProportionWindow) {
            alarms |= open_bit_window(value);
        } else {
            ++bit_window_seen_;
            const unsigned same = ~unsigned(value ^ bit_reference_);
            bit_matches_low_ += kSpread16[same & 0xF];
            bit_matches_high_ += kSpread16[(same >> 4) & 0xF];
            const std::uint64_t low = (bit_matches_low_ + bit_apt_bias_) & kHigh16;
            const std::uint64_t high = (bit_matches_high_ + bit_apt_bias_) & kHigh16;
            if ((low & ~bit_apt_done_low_) | (high & ~bit_apt_done_high_))
                alarms |= bit_proportion_reached(low, high);
            if (balance_near_) alarms |= check_balance();
        }
        return alarms;
    }
    std::uint32_t bit_repetition_reached(std::uint64_t reached);
    std::uint32_t bit_proportion_reached(std::uint64_t low, std::uint64_t high);
    std::uint32_t open_bit_window(std::uint8_t value);
    std::uint32_t check_balance();
    // A bit's ones in its present window so far.
    std::uint64_t window_ones(int bit) const;

    HealthParameters parameters_;
    std::uint64_t repetition_cutoff_;
    int proportion_cutoff_;
    std::array<std::uint64_t, 256> count_{};
    std::uint64_t tested_ = 0;
    unsigned last_ = 256;    // no character yet: equal to none
    std::uint64_t run_ = 0;  // a source stuck for hours does not wrap it
    unsigned reference_ = 256;
    int matches_ = 0;
    int window_seen_ = kProportionWindow;  // the first character opens a window
    std::uint64_t repetition_alarms_ = 0;
    std::uint64_t proportion_alarms_ = 0;

    // The bits' tests.
    bool bits_;
    int bit_repetition_cutoff_;
    int bit_proportion_cutoff_;
    std::uint64_t bit_rct_bias_;  // 0x80 - C in each byte lane
    std::uint64_t bit_apt_bias_;  // 0x8000 - C' in each 16-bit lane
    std::uint64_t bit_runs_ = 0;  // each bit's run, at most C
    std::uint8_t bit_last_ = 0;
    std::uint8_t bit_reference_ = 0;
    int bit_window_seen_ = kBitProportionWindow;
    std::uint64_t bit_matches_low_ = 0, bit_matches_high_ = 0;
    std::uint64_t bit_apt_done_low_ = 0, bit_apt_done_high_ = 0;  // lanes that alarmed
    // Balance: each bit's ones before the present window, the bits near
    // enough to their bound to reach it in this window, those beyond it.
    std::array<std::uint64_t, 8> ones_before_window_{};
    unsigned balance_near_ = 0;
    unsigned balance_beyond_ = 0;
    std::array<std::uint64_t, 64> balance_bound_{};  // by epoch
    struct BalanceAlarm {
        std::uint64_t ones = 0, tested = 0;
    };
    std::array<BalanceAlarm, 8> balance_alarm_{};
    std::array<std::uint64_t, 8> bit_rct_alarms_{}, bit_apt_alarms_{}, bit_balance_alarms_{};
};

// What the operator is told, after "COM1: ": an alarm (one flag of feed's
// mask) as `value` raised it, at `when` ("12:03:05 (14.2 s into the run)"):
// "health: the value 0x00 came 7 times in a row at WHEN: the source may be
// stuck", "health: bit 2 was 1 in 46 characters in a row at WHEN: the bit may
// be stuck", ...
std::string alarm_text(const SourceHealth& health, std::uint32_t alarm, std::uint8_t value,
                       const std::string& when);
// The alarm as the trace names it: "rct", "apt", "bit2 rct", "bit2 apt",
// "bit2 balance".
std::string alarm_name(std::uint32_t alarm);
// At exit: the alarms of the run and the characters tested; empty when none.
std::string alarm_summary(const SourceHealth& health);
// For PC_STATS, "name value" lines: PORT_health_rct, PORT_health_apt,
// PORT_health_tested, the cutoffs, and each bit's PORT_bitN_ones,
// PORT_bitN_z and (when the bits are tested) its alarms PORT_bitN_rct,
// PORT_bitN_apt, PORT_bitN_balance; for a port not tested (nullptr), 0
// alarms in 0 characters.
std::string health_figures(const std::string& port, const SourceHealth* health);
// For the journal, the port's "health" object: each test's alarms, the
// characters tested, and per bit (arrays of 8, index the bit number) its
// alarms and ones.
std::string health_json(const SourceHealth& health);

}  // namespace pc
