// A test binary of one test, for the tests of ci_skips.h: skips with the
// reason in PC_SKIP_REASON, passes without one.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(CiSkipProbe, SkipsWithTheReasonGiven) {
    if (const char* reason = std::getenv("PC_SKIP_REASON")) GTEST_SKIP() << reason;
}
