// The main of every test binary: googletest's, with skips held to the rule
// of ci_skips.h.
#include <gtest/gtest.h>

#include "support/ci_skips.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    support::fail_skips_on_ci();
    return RUN_ALL_TESTS();
}
