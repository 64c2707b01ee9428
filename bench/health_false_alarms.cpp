// The health tests' false alarms, counted on a sound source at a loose
// setting and set beside the chances the cutoffs give (docs/health.md): MB
// megabytes of a file (the system's entropy by default) fed as one run at
// alpha = 2^-N, then again as runs of 4096 characters at alpha = 2^-6 for
// the balance tests, whose chance is one a run.
//   health_false_alarms [MB [N [FILE]]]     (256, 12, /dev/urandom)
// Prints "name value" lines: for each test its alarms and the number a sound
// source raises on average (expected_...); for the balance tests the bit-runs
// that alarmed and the most the bound allows.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pc/health/source_health.h"

namespace {

// P(X >= c), X binomial (n, p), from the top (the smallest terms first).
double upper_tail(int n, double p, int c) {
    double tail = 0;
    for (int k = n; k >= c && k >= 0; --k)
        tail += std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                         k * std::log(p) + (n - k) * std::log1p(-p));
    return tail;
}

struct Counts {
    std::uint64_t byte_rct = 0, byte_apt = 0, bit_rct = 0, bit_apt = 0, balance = 0;
    void add(const pc::SourceHealth& h) {
        byte_rct += h.repetition_alarms();
        byte_apt += h.proportion_alarms();
        for (int bit = 0; bit < 8; ++bit) {
            bit_rct += h.bit_repetition_alarms(bit);
            bit_apt += h.bit_proportion_alarms(bit);
            balance += h.bit_balance_alarms(bit) != 0;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 256;
    const int alpha_log2 = argc > 2 ? std::atoi(argv[2]) : 12;
    const char* path = argc > 3 ? argv[3] : "/dev/urandom";
    std::FILE* in = std::fopen(path, "rb");
    if (!in || megabytes <= 0 || alpha_log2 < 1 || alpha_log2 > 64) {
        std::fprintf(stderr, "usage: health_false_alarms [MB [N [FILE]]]\n");
        return 2;
    }
    constexpr int kRun = 4096;
    constexpr int kLooseBalance = 6;
    const pc::HealthParameters loose{8, alpha_log2};
    pc::SourceHealth whole(loose);
    auto run = std::make_unique<pc::SourceHealth>(pc::HealthParameters{8, kLooseBalance});
    Counts one_run, runs;
    std::uint64_t n = 0, run_count = 0;
    std::vector<std::uint8_t> block(1 << 20);
    for (long mb = 0; mb < megabytes; ++mb) {
        if (std::fread(block.data(), 1, block.size(), in) != block.size()) break;
        for (const std::uint8_t b : block) {
            whole.feed(b);
            run->feed(b);
            if (++n % kRun == 0) {
                runs.add(*run);
                ++run_count;
                run = std::make_unique<pc::SourceHealth>(pc::HealthParameters{8, kLooseBalance});
            }
        }
    }
    one_run.add(whole);
    const double chars = double(n);
    // The chance of each test at a character; a window's first value counts
    // itself, so its others reach C' - 1 of W - 1.
    const double byte_rct = std::pow(256.0, -(whole.repetition_cutoff() - 1)) * 255 / 256;
    const double byte_apt =
        upper_tail(pc::kProportionWindow - 1, 1.0 / 256, whole.proportion_cutoff() - 1) /
        pc::kProportionWindow;
    const double bit_rct = std::exp2(-whole.bit_repetition_cutoff());
    const double bit_apt =
        upper_tail(pc::kBitProportionWindow - 1, 0.5, whole.bit_proportion_cutoff() - 1) /
        pc::kBitProportionWindow;
    const auto line = [](const char* name, double value) { std::printf("%s %.1f\n", name, value); };
    std::printf("characters %llu\nalpha_log2 %d\n", static_cast<unsigned long long>(n), alpha_log2);
    line("byte_rct", double(one_run.byte_rct));
    line("expected_byte_rct", chars * byte_rct);
    line("byte_apt", double(one_run.byte_apt));
    line("expected_byte_apt", chars * byte_apt);
    line("bit_rct", double(one_run.bit_rct));
    line("expected_bit_rct", 8 * chars * bit_rct);
    line("bit_apt", double(one_run.bit_apt));
    line("expected_bit_apt", 8 * chars * bit_apt);
    line("balance_one_run", double(one_run.balance));
    line("balance_one_run_at_most", 8 * std::exp2(-alpha_log2));
    std::printf("balance_runs %llu\nbalance_run_length %d\nbalance_alpha_log2 %d\n",
                static_cast<unsigned long long>(run_count), kRun, kLooseBalance);
    line("balance_bit_runs_alarmed", double(runs.balance));
    line("balance_bit_runs_at_most", 8 * double(run_count) * std::exp2(-kLooseBalance));
    return 0;
}
