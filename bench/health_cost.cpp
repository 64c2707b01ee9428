// The source's health tests alone: 256 MB of seeded random bytes fed one at
// a time, as the ports feed them, and the processor time a character takes.
// For bench/measurements/health.bash; prints "name value" lines:
//   ns_per_character   processor time per character, in nanoseconds
//   core_percent_at_1MBps  the share of one core that makes at 1 MB/s
//   characters, alarms  what was fed, and the alarms raised (0 for sound bytes)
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

}  // namespace

int main() {
    constexpr std::size_t kBlock = 1 << 20;
    constexpr int kBlocks = 256;
    std::vector<std::uint8_t> block(kBlock);
    std::mt19937 random(1);
    for (auto& b : block) b = std::uint8_t(random());

    pc::SourceHealth health;
    std::uint64_t alarms = 0;
    const double start = cpu_seconds();
    for (int i = 0; i < kBlocks; ++i)
        for (const std::uint8_t b : block) alarms += health.feed(b) != 0;
    const double seconds = cpu_seconds() - start;

    const double characters = double(kBlock) * kBlocks;
    const double ns = seconds * 1e9 / characters;
    std::printf("ns_per_character %.3f\ncore_percent_at_1MBps %.3f\ncharacters %.0f\nalarms %llu\n",
                ns, ns * 1e6 / 1e9 * 100, characters, static_cast<unsigned long long>(alarms));
    return 0;
}
