// A test's seed: taken from PC_TEST_SEED to replay a failure, refused when
// it is not one.
#include "support/test_seed.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace support {
namespace {

// PC_TEST_SEED as given for the test's length, as it was afterwards.
struct SeedSetting : ScopedEnv {
    explicit SeedSetting(const char* value) : ScopedEnv("PC_TEST_SEED", value) {}
};

TEST(TestSeed, ReplaysTheSeedGiven) {
    const std::vector<std::pair<const char*, std::uint32_t>> cases = {
        {"0", 0}, {"12345", 12345}, {"4294967295", 4294967295u}};
    for (const auto& [given, seed] : cases) {
        SeedSetting setting(given);
        EXPECT_EQ(test_seed(), seed) << given;
    }
    EXPECT_EQ(seed_note(12345), "seed 12345 (PC_TEST_SEED=12345 replays it)");
}

TEST(TestSeed, RefusesWhatIsNotASeed) {
    for (const char* given : {"abc", "12x", "-1", "4294967296", "99999999999999999999"}) {
        SCOPED_TRACE(given);
        SeedSetting setting(given);
        EXPECT_NONFATAL_FAILURE(test_seed(), "not a seed");
    }
}

TEST(TestSeed, FreshWithoutTheSetting) {
    SeedSetting setting(nullptr);
    // Four fresh seeds that are all the same would be a fixed seed.
    const std::uint32_t first = test_seed();
    bool differ = false;
    for (int i = 0; i < 3; ++i) differ = differ || test_seed() != first;
    EXPECT_TRUE(differ);
    SeedSetting empty("");
    test_seed();  // an empty setting is no setting: no failure
}

}  // namespace
}  // namespace support
