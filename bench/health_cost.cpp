// The source's health tests alone: 256 MB of seeded random bytes fed one at
// a time, as the ports feed them, and the processor time a character takes,
// with the characters' two tests alone (a claim of 7 bits a character, under
// which the bits are not tested) and with every test (the default claim).
// For bench/measurements/health.bash; prints "name value" lines:
//   ns_per_character       processor time per character, every test
//   core_percent_at_1MBps  the share of one core that makes at 1 MB/s
//   bytes_only_ns_per_character, bytes_only_core_percent_at_1MBps
//                          the same for the characters' two tests alone
//   characters, alarms     what was fed, and the alarms raised (0 for sound bytes)
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "pc/health/source_health.h"

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Cost {
    double ns_per_character = 0;
    std::uint64_t alarms = 0;
};

// A fresh block of random bytes each time (a block fed again and again would
// be a biased source to the bits' balance), made outside the time measured.
Cost feed(const pc::HealthParameters& p, std::size_t block_size, int blocks) {
    std::vector<std::uint8_t> block(block_size);
    std::mt19937_64 random(1);
    pc::SourceHealth health(p);
    Cost cost;
    double seconds = 0;
    for (int i = 0; i < blocks; ++i) {
        for (std::size_t j = 0; j < block.size(); j += 8) {
            const std::uint64_t r = random();
            for (std::size_t k = 0; k < 8; ++k) block[j + k] = std::uint8_t(r >> (8 * k));
        }
        const double start = cpu_seconds();
        for (const std::uint8_t b : block) cost.alarms += health.feed(b) != 0;
        seconds += cpu_seconds() - start;
    }
    cost.ns_per_character = seconds * 1e9 / (double(block_size) * blocks);
    return cost;
}

}  // namespace

int main() {
    constexpr std::size_t kBlock = 1 << 20;
    constexpr int kBlocks = 256;
    const Cost bytes = feed({7, 45}, kBlock, kBlocks);
    const Cost all = feed({}, kBlock, kBlocks);
    const auto percent = [](double ns) { return ns * 1e6 / 1e9 * 100; };
    std::printf("ns_per_character %.3f\ncore_percent_at_1MBps %.3f\n", all.ns_per_character,
                percent(all.ns_per_character));
    std::printf("bytes_only_ns_per_character %.3f\nbytes_only_core_percent_at_1MBps %.3f\n",
                bytes.ns_per_character, percent(bytes.ns_per_character));
    std::printf("characters %.0f\nalarms %llu\n", double(kBlock) * kBlocks,
                static_cast<unsigned long long>(all.alarms) + bytes.alarms);
    return 0;
}
