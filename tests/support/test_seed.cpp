/*
 * Takes the seed from the environment or draws a fresh one, then prints it in the wording
 * seed_note also gives a failing test.
 */
#include "support/test_seed.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace support {

std::uint32_t test_seed() {
    std::uint32_t seed = 0;
    if (const char* given = std::getenv("PC_TEST_SEED"); given && *given) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(given, &end, 10);
        // strtoull takes a minus and wraps the value: "-18446744073709551615" would come out as 1
        // with no error, so the sign is refused by itself.
        if (*end != '\0' || errno != 0 || v > UINT32_MAX || *given == '-') {
            ADD_FAILURE() << "PC_TEST_SEED=" << given << ": not a seed (a number from 0 to "
                          << UINT32_MAX << ")";
        } else {
            seed = std::uint32_t(v);
        }
    } else {
        seed = std::random_device{}();
    }
    std::printf("%s\n", seed_note(seed).c_str());
    std::fflush(stdout);
    return seed;
}

std::string seed_note(std::uint32_t seed) {
    const std::string n = std::to_string(seed);
    return "seed " + n + " (PC_TEST_SEED=" + n + " replays it)";
}

}  // namespace support
