// The cutoffs and bounds of the health tests, the bits' rarer steps, and what
// their figures say.
#include "pc/health/source_health.h"

#include <cmath>
#include <cstdio>

#include "pc/json/json.h"

namespace pc {
namespace {

// log P(X = k) for X binomial (n, p), 0 < p < 1.
double log_binomial(int n, int k, double p) {
    // Worked in logarithms because the factorials overflow a double long before the result does:
    // lgamma(n + 1) is ln n!. At p = 1 the last product would be 0 times minus infinity for k = n,
    // a NaN, hence the strict range; a claim above 0 bits keeps to it.
    return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
           k * std::log(p) + (n - k) * std::log1p(-p);
}

std::string hex_value(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string alarms_of(std::uint64_t n, const char* test) {
    return std::to_string(n) + " " + test + (n == 1 ? " alarm" : " alarms");
}

// The test and the bit of one flag of feed's mask (bit -1: the characters').
struct Alarm {
    HealthAlarm test;
    int bit;
};

Alarm alarm_of(std::uint32_t flag) {
    // The first eight flags are the characters' tests; above them each test has a group of eight
    // flags, one per bit, and is named by the lowest of its group. Flag 1 << 19 gives at = 19, so
    // the test 1 << 16 and bit 3. The mask keeps the index within 0 to 31 even for a flag of 0,
    // where countr_zero gives 32.
    const int at = std::countr_zero(flag) & 31;  // one flag set: 0 to 31
    if (at < 8) return {HealthAlarm(flag), -1};
    return {HealthAlarm(1u << (at & ~7)), at & 7};
}

}  // namespace

int repetition_cutoff(const HealthParameters& p) {
    // After the first character each repeat has a chance of at most 2^-H, so C - 1 repeats must
    // come to alpha or less. With H = 8 and alpha 2^-45, 45 / 8 = 5.625 rounds up to 6 and the
    // cutoff is 7; with H = 1 it is 46.
    return 1 + int(std::ceil(double(p.alpha_log2) / p.entropy_bits));
}

// The upper tail P(X >= c) is summed from the top, smallest terms first, so
// that a tail of 2^-45 keeps its precision (1 - CDF would lose it all); the
// cutoff is the least c whose tail is alpha or less.
int proportion_cutoff(const HealthParameters& p, int window) {
    // The greatest chance a single value may have under the claim: 1/256 for 8 bits.
    const double chance = std::exp2(-p.entropy_bits);
    const double alpha = std::exp2(-double(p.alpha_log2));
    double tail = 0;
    for (int c = window; c >= 0; --c) {
        tail += std::exp(log_binomial(window, c, chance));
        // The tail now includes c itself and is too likely, so the count above it was the last
        // that qualified. If this happens at once, at c = window, the result is window + 1 and the
        // test can never fire.
        if (tail > alpha) return c + 1;
    }
    return 0;  // not reached: the whole sum is 1, more than any alpha
}

// 4 exp(-T^2 / 2^(k+2)) = alpha / ((k+1)(k+2)), solved for T in logarithms:
// T^2 = 2^(k+2) (ln(4 (k+1)(k+2)) + alpha_log2 ln 2).
std::uint64_t balance_bound(int alpha_log2, int epoch) {
    // T is measured on twice the ones less the characters, the same figure check_balance compares.
    // The shares alpha / ((k+1)(k+2)) add up to alpha over all epochs, so the run as a whole keeps
    // the one false-alarm chance however long it gets. For alpha 2^-45 and epoch 10: 4096 * (6.27
    // + 31.19) is about 153,439, its root 391.7, the bound 392.
    const double k = epoch;
    const double log_ratio = std::log(4 * (k + 1) * (k + 2)) + alpha_log2 * std::log(2.0);
    return std::uint64_t(std::ceil(std::sqrt(std::exp2(k + 2) * log_ratio)));
}

// Each bias is what a lane's cutoff lacks to the lane's top bit: for a cutoff of 46 it is 128 - 46
// = 82, so a count of 46 plus the bias sets 0x80. A cutoff above 0x80 (0x8000 for the wide lanes)
// would go negative and spill into the neighbours. The biases read the cutoff members, and members
// are initialized in the order the class declares them, so the cutoffs must be declared first. The
// pc:: picks the free functions over the class's methods of the same names.
SourceHealth::SourceHealth(const HealthParameters& p)
    : parameters_(p),
      repetition_cutoff_(std::uint64_t(pc::repetition_cutoff(p))),
      proportion_cutoff_(pc::proportion_cutoff(p)),
      bits_(pc::bits_tested(p)),
      bit_repetition_cutoff_(pc::repetition_cutoff(bit_parameters(p))),
      bit_proportion_cutoff_(pc::proportion_cutoff(bit_parameters(p), kBitProportionWindow)),
      bit_rct_bias_(std::uint64_t(0x80 - bit_repetition_cutoff_) * kLanes8),
      bit_apt_bias_(std::uint64_t(0x8000 - bit_proportion_cutoff_) * kLanes16) {
    for (int k = 0; k < int(balance_bound_.size()); ++k)
        balance_bound_[std::size_t(k)] = balance_bound(p.alpha_log2, k);
}

std::uint32_t SourceHealth::bit_repetition_reached(std::uint64_t reached) {
    std::uint32_t alarms = 0;
    // Expects at most one mark in each byte lane, since every set bit counts as an alarm: a mark
    // at position 23 is bit 2. Earlier marks are not remembered here, so the caller must pass a
    // run's mark once.
    for (; reached; reached &= reached - 1) {
        const int bit = std::countr_zero(reached) / 8;
        ++bit_rct_alarms_[std::size_t(bit)];
        alarms |= bit_alarm(kBitRepetitionAlarm, bit);
    }
    return alarms;
}

std::uint32_t SourceHealth::bit_proportion_reached(std::uint64_t low, std::uint64_t high) {
    std::uint32_t alarms = 0;
    // Four 16-bit lanes to a word, bits 0 to 3 in low and 4 to 7 in high: a mark at position 47 of
    // high is 4 + 47 / 16 = bit 6.
    const auto each = [&](std::uint64_t fresh, int first_bit) {
        for (; fresh; fresh &= fresh - 1) {
            const int bit = first_bit + std::countr_zero(fresh) / 16;
            ++bit_apt_alarms_[std::size_t(bit)];
            alarms |= bit_alarm(kBitProportionAlarm, bit);
        }
    };
    // Marks already in the done masks are left out, which makes it one alarm per bit and window;
    // open_bit_window clears the masks. The masks take in the new marks only after both calls, or
    // nothing would ever be fresh.
    each(low & ~bit_apt_done_low_, 0);
    each(high & ~bit_apt_done_high_, 4);
    bit_apt_done_low_ |= low;
    bit_apt_done_high_ |= high;
    return alarms;
}

std::uint64_t SourceHealth::window_ones(int bit) const {
    const std::uint64_t lanes = bit < 4 ? bit_matches_low_ : bit_matches_high_;
    // A lane counts the characters whose bit equals that of the window's first character, not the
    // ones. If that reference bit is 0, with 100 seen and 60 matches, the ones are 100 - 60 = 40.
    const std::uint64_t matches = (lanes >> (16 * (bit & 3))) & 0xFFFF;
    return bit_reference(bit) ? matches : std::uint64_t(bit_window_seen_) - matches;
}

// A bit's window ends: its ones go to the run's, and the next window is
// opened by this character. Within the window a bit moves its balance by at
// most one a character and its bound only grows, so a bit further than a
// window's length from its bound cannot reach it before the next window.
// A bit beyond its bound is one alarm until it has come back within half of
// it: a biased bit that wavers about its bound does not alarm at each crossing.
std::uint32_t SourceHealth::open_bit_window(std::uint8_t value) {
    // tested_ already counts the character that opens this window, so at 1 there is no earlier
    // window to add. This must come before the reference and the counts below are overwritten, as
    // window_ones reads them.
    if (tested_ > 1)
        for (int bit = 0; bit < 8; ++bit) ones_before_window_[std::size_t(bit)] += window_ones(bit);
    bit_reference_ = value;
    bit_window_seen_ = 1;
    // The opening character matches itself, so every lane starts at 1, in step with
    // bit_window_seen_.
    bit_matches_low_ = bit_matches_high_ = kLanes16;
    bit_apt_done_low_ = bit_apt_done_high_ = 0;
    const std::uint64_t bound = balance_bound_[std::size_t(balance_epoch(tested_))];
    balance_near_ = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const std::uint64_t twice = 2 * (ones_before_window_[std::size_t(bit)] + window_ones(bit));
        // The distance between ones and zeros, subtracted the way round that cannot wrap below
        // zero in unsigned arithmetic.
        const std::uint64_t off = twice >= tested_ ? twice - tested_ : tested_ - twice;
        if (off + kBitProportionWindow >= bound) balance_near_ |= 1u << bit;
    }
    balance_near_ |= balance_beyond_;  // watched until it is back within half its bound
    // Checked at once, because a bit may stand at its bound with this very character.
    return balance_near_ ? check_balance() : 0;
}

std::uint32_t SourceHealth::check_balance() {
    const std::uint64_t n = tested_;
    const std::uint64_t bound = balance_bound_[std::size_t(balance_epoch(n))];
    std::uint32_t alarms = 0;
    // Walks a copy of the mask. A bit that falls back below half its bound stays in balance_near_
    // until the next window opens, so it can alarm again within this one.
    for (unsigned near = balance_near_; near; near &= near - 1) {
        const int bit = std::countr_zero(near);
        const unsigned flag = 1u << bit;
        const std::uint64_t ones = ones_before_window_[std::size_t(bit)] + window_ones(bit);
        const std::uint64_t twice = 2 * ones;
        const std::uint64_t off = twice >= n ? twice - n : n - twice;
        // With a bound of 392 a bit alarms on reaching 392 and is armed again at 195 or less; in
        // between its state stays as it is. The bound is that of the present epoch, not the one
        // the alarm was raised under.
        if (off < bound / 2) {
            balance_beyond_ &= ~flag;
        } else if (off >= bound && !(balance_beyond_ & flag)) {
            balance_beyond_ |= flag;
            ++bit_balance_alarms_[std::size_t(bit)];
            // Kept as they were at the alarm, for alarm_text: the running counts move on with
            // later characters. A later alarm of the same bit replaces them.
            balance_alarm_[std::size_t(bit)] = {ones, n};
            alarms |= bit_alarm(kBitBalanceAlarm, bit);
        }
    }
    return alarms;
}

bool SourceHealth::any_alarm() const {
    if (repetition_alarms_ || proportion_alarms_) return true;
    for (std::size_t bit = 0; bit < 8; ++bit)
        if (bit_rct_alarms_[bit] || bit_apt_alarms_[bit] || bit_balance_alarms_[bit]) return true;
    return false;
}

std::uint64_t SourceHealth::ones(int bit) const {
    // Summed on demand from the counts per value, apart from the windows' lanes, so health_figures
    // can give the ones even where the bits are not tested.
    std::uint64_t n = 0;
    for (unsigned v = 0; v < 256; ++v)
        if ((v >> bit) & 1u) n += count_[v];
    return n;
}

double SourceHealth::bit_z(int bit) const {
    const double n = double(tested());
    // Without characters the quotient below would be 0 / 0. Otherwise a fair bit has mean n / 2
    // and variance n / 4: 60 ones in 100 give (60 - 50) / 5 = 2.
    if (n == 0) return 0;
    return (double(ones(bit)) - n / 2) / std::sqrt(n / 4);
}

std::string alarm_text(const SourceHealth& health, std::uint32_t alarm, std::uint8_t value,
                       const std::string& when) {
    // Takes one flag, not a whole mask: alarm_of sees only the lowest. The window figures are read
    // from health as it stands, so the text must be made before further characters are fed; only
    // the balance figures are kept from the alarm itself.
    const auto [test, bit] = alarm_of(alarm);
    if (bit < 0) {
        if (test == kRepetitionAlarm)
            return "health: the value " + hex_value(value) + " came " +
                   std::to_string(health.repetition_cutoff()) + " times in a row at " + when +
                   ": the source may be stuck";
        return "health: the value " + hex_value(value) + " came " +
               std::to_string(health.proportion_cutoff()) + " times in " +
               std::to_string(health.window_seen()) + " characters at " + when +
               ": the source may be biased";
    }
    const std::string name = "health: bit " + std::to_string(bit) + " was ";
    if (test == kBitRepetitionAlarm)
        return name + std::to_string((value >> bit) & 1) + " in " +
               std::to_string(health.bit_repetition_cutoff()) + " characters in a row at " + when +
               ": the bit may be stuck";
    if (test == kBitProportionAlarm)
        return name + std::to_string(health.bit_reference(bit)) + " in " +
               std::to_string(health.bit_proportion_cutoff()) + " of " +
               std::to_string(health.bit_window_seen()) + " characters at " + when +
               ": the bit may be biased";
    const std::uint64_t ones = health.balance_alarm_ones(bit);
    const std::uint64_t n = health.balance_alarm_tested(bit);
    // Both the distance and its bound are divided by the same root, so the two printed figures
    // compare directly: 1000 ones in 1600 against a bound of 392 read +10.00 and 9.80. The sign
    // tells whether ones or zeros are too many.
    const double root = std::sqrt(double(n));
    char z[96];
    std::snprintf(z, sizeof z, "z = %+.2f, beyond its bound of %.2f for that many",
                  (2 * double(ones) - double(n)) / root,
                  double(balance_bound(health.parameters().alpha_log2, balance_epoch(n))) / root);
    return name + "1 in " + std::to_string(ones) + " of " + std::to_string(n) + " characters at " +
           when + " (" + z + "): the bit may be biased";
}

std::string alarm_name(std::uint32_t alarm) {
    const auto [test, bit] = alarm_of(alarm);
    if (bit < 0) return test == kRepetitionAlarm ? "rct" : "apt";
    return "bit" + std::to_string(bit) +
           (test == kBitRepetitionAlarm   ? " rct"
            : test == kBitProportionAlarm ? " apt"
                                          : " balance");
}

std::string alarm_summary(const SourceHealth& health) {
    if (!health.any_alarm()) return "";
    std::string text = "health: " + alarms_of(health.repetition_alarms(), "repetition count") +
                       " and " + alarms_of(health.proportion_alarms(), "adaptive proportion");
    for (int bit = 0; bit < 8; ++bit) {
        const std::uint64_t rct = health.bit_repetition_alarms(bit);
        const std::uint64_t apt = health.bit_proportion_alarms(bit);
        const std::uint64_t balance = health.bit_balance_alarms(bit);
        // Bits without an alarm are left out, so the line names only those that failed.
        if (rct == 0 && apt == 0 && balance == 0) continue;
        text += "; bit " + std::to_string(bit) + ": " + std::to_string(rct) +
                " repetition count, " + std::to_string(apt) + " adaptive proportion and " +
                alarms_of(balance, "balance");
    }
    char claim[96];
    std::snprintf(claim, sizeof claim, "%g bits of entropy a character claimed, alpha 2^-%d",
                  health.parameters().entropy_bits, health.parameters().alpha_log2);
    return text + " in " + std::to_string(health.tested()) + " characters tested (" + claim +
           "): the source failed its health tests";
}

std::string health_figures(const std::string& port, const SourceHealth* health) {
    std::string out;
    const auto line = [&](const std::string& name, const std::string& value) {
        out += port + "_" + name + " " + value + "\n";
    };
    // A port without tests still gets its three main figures, as zeros, so a reader of these lines
    // finds the same names either way.
    if (!health) {
        for (const char* name : {"health_rct", "health_apt", "health_tested"}) line(name, "0");
        return out;
    }
    line("health_rct", std::to_string(health->repetition_alarms()));
    line("health_apt", std::to_string(health->proportion_alarms()));
    line("health_tested", std::to_string(health->tested()));
    line("health_rct_cutoff", std::to_string(health->repetition_cutoff()));
    line("health_apt_cutoff", std::to_string(health->proportion_cutoff()));
    if (health->bits_tested()) {
        line("health_bit_rct_cutoff", std::to_string(health->bit_repetition_cutoff()));
        line("health_bit_apt_cutoff", std::to_string(health->bit_proportion_cutoff()));
    }
    for (int bit = 0; bit < 8; ++bit) {
        const std::string name = "bit" + std::to_string(bit);
        char z[32];
        std::snprintf(z, sizeof z, "%.3f", health->bit_z(bit));
        line(name + "_ones", std::to_string(health->ones(bit)));
        line(name + "_z", z);
        // The ones and z above are given for every tested source; the alarm counts from here on
        // only where the bits had tests of their own.
        if (!health->bits_tested()) continue;
        line(name + "_rct", std::to_string(health->bit_repetition_alarms(bit)));
        line(name + "_apt", std::to_string(health->bit_proportion_alarms(bit)));
        line(name + "_balance", std::to_string(health->bit_balance_alarms(bit)));
    }
    return out;
}

std::string health_json(const SourceHealth& health) {
    using json::number;
    using json::quote;
    // The value goes in as it is, so it must be JSON already: a number or an array, not bare text.
    const auto member = [](const char* name, const std::string& value) {
        return quote(name) + ":" + value;
    };
    // Always eight entries, the lowest bit first, so the place in the array is the bit's number.
    const auto per_bit = [&health](std::uint64_t (SourceHealth::*of)(int) const) {
        std::string out = "[";
        for (int bit = 0; bit < 8; ++bit) out += (bit ? "," : "") + number((health.*of)(bit));
        return out + "]";
    };
    return "{" + member("repetition_alarms", number(health.repetition_alarms())) + "," +
           member("proportion_alarms", number(health.proportion_alarms())) + "," +
           member("tested", number(health.tested())) + "," +
           member("bit_repetition_alarms", per_bit(&SourceHealth::bit_repetition_alarms)) + "," +
           member("bit_proportion_alarms", per_bit(&SourceHealth::bit_proportion_alarms)) + "," +
           member("bit_balance_alarms", per_bit(&SourceHealth::bit_balance_alarms)) + "," +
           member("bit_ones", per_bit(&SourceHealth::ones)) + "}";
}

}  // namespace pc
