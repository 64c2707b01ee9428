// The cutoffs of the two health tests, and what their figures say.
#include "pc/health/source_health.h"

#include <cmath>
#include <cstdio>

namespace pc {
namespace {

// log P(X = k) for X binomial (n, p), 0 < p < 1.
double log_binomial(int n, int k, double p) {
    // lgamma(x + 1) is the log of x!, so the first three terms are the log of "n choose k". Logs
    // keep the factors in range: with n = 512 and H = 8, 512! would overflow a double and p^512 =
    // 2^-4096 would underflow to 0.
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

}  // namespace

int repetition_cutoff(const HealthParameters& p) {
    // A run needs a first character and then enough repeats, each of chance 2^-H at most. H = 8
    // and alpha 2^-40 give 40 / 8 = 5 repeats, so C = 6; H = 7.5 gives 5.33, rounded up to 6, so C
    // = 7. H must be above 0, or the quotient does not fit an int.
    return 1 + int(std::ceil(double(p.alpha_log2) / p.entropy_bits));
}

// The upper tail P(X >= c) is summed from the top, smallest terms first, so
// that a tail of 2^-40 keeps its precision (1 - CDF would lose it all); the
// cutoff is the least c whose tail is alpha or less.
int proportion_cutoff(const HealthParameters& p, int window) {
    const double chance = std::exp2(-p.entropy_bits);
    const double alpha = std::exp2(-double(p.alpha_log2));
    double tail = 0;
    for (int c = window; c >= 0; --c) {
        tail += std::exp(log_binomial(window, c, chance));
        // Going down, c is the first count whose tail is above alpha, so c + 1 is the least that
        // satisfies it. With H = 0.05 the first term, 2^-25.6, is already above 2^-40, and the
        // result is 513, which no window of 512 reaches.
        if (tail > alpha) return c + 1;
    }
    return 0;  // not reached: the whole sum is 1, more than any alpha
}

// The cutoffs are worked out once here, so feed only compares. The pc:: is needed: inside the
// class the plain names find the accessors, which take no arguments.
SourceHealth::SourceHealth(const HealthParameters& p)
    : parameters_(p),
      repetition_cutoff_(std::uint64_t(pc::repetition_cutoff(p))),
      proportion_cutoff_(pc::proportion_cutoff(p)) {}

std::uint64_t SourceHealth::tested() const {
    std::uint64_t n = 0;
    for (std::uint64_t c : count_) n += c;
    return n;
}

std::uint64_t SourceHealth::ones(int bit) const {
    std::uint64_t n = 0;
    for (unsigned v = 0; v < 256; ++v)
        if ((v >> bit) & 1u) n += count_[v];
    return n;
}

double SourceHealth::bit_z(int bit) const {
    const double n = double(tested());
    if (n == 0) return 0;
    // For fair bits the count of ones has mean n/2 and standard deviation sqrt(n/4): 5100 ones in
    // 10000 characters give 100 / 50 = 2. A negative figure means too few ones.
    return (double(ones(bit)) - n / 2) / std::sqrt(n / 4);
}

// Takes one alarm, not feed's whole mask, and must be called before the next character is fed:
// window_seen() is read live. The cutoff serves as the count because feed raises an alarm just as
// the count reaches it.
std::string alarm_text(const SourceHealth& health, HealthAlarm alarm, std::uint8_t value,
                       const std::string& when) {
    if (alarm == kRepetitionAlarm)
        return "health: the value " + hex_value(value) + " came " +
               std::to_string(health.repetition_cutoff()) + " times in a row at " + when +
               ": the source may be stuck";
    return "health: the value " + hex_value(value) + " came " +
           std::to_string(health.proportion_cutoff()) + " times in " +
           std::to_string(health.window_seen()) + " characters at " + when +
           ": the source may be biased";
}

std::string alarm_summary(const SourceHealth& health) {
    const std::uint64_t rct = health.repetition_alarms();
    const std::uint64_t apt = health.proportion_alarms();
    if (rct == 0 && apt == 0) return "";
    char claim[96];
    std::snprintf(claim, sizeof claim, "%g bits of entropy a character claimed, alpha 2^-%d",
                  health.parameters().entropy_bits, health.parameters().alpha_log2);
    return "health: " + alarms_of(rct, "repetition count") + " and " +
           alarms_of(apt, "adaptive proportion") + " in " + std::to_string(health.tested()) +
           " characters tested (" + claim + "): the source failed its health tests";
}

std::string health_figures(const std::string& port, const SourceHealth* health) {
    std::string out;
    const auto line = [&](const std::string& name, const std::string& value) {
        out += port + "_" + name + " " + value + "\n";
    };
    if (!health) {
        for (const char* name : {"health_rct", "health_apt", "health_tested"}) line(name, "0");
        return out;
    }
    line("health_rct", std::to_string(health->repetition_alarms()));
    line("health_apt", std::to_string(health->proportion_alarms()));
    line("health_tested", std::to_string(health->tested()));
    line("health_rct_cutoff", std::to_string(health->repetition_cutoff()));
    line("health_apt_cutoff", std::to_string(health->proportion_cutoff()));
    for (int bit = 0; bit < 8; ++bit) {
        char z[32];
        // |z| is at most sqrt(n), below 2^32 for a 64-bit count, so the text fits the buffer.
        std::snprintf(z, sizeof z, "%.3f", health->bit_z(bit));
        line("bit" + std::to_string(bit) + "_ones", std::to_string(health->ones(bit)));
        line("bit" + std::to_string(bit) + "_z", z);
    }
    return out;
}

}  // namespace pc
