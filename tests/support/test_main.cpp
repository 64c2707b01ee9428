// The main of every test binary: googletest's, with skips held to the rule
// of ci_skips.h, and the serial devices' lock files in a folder of this test
// binary's own (PC_LOCK_DIR, inherited by the programs it runs): a lock left
// on /dev/pts/N by some other process on the machine, live or ended, never
// reaches a test's pseudo-terminal of that name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/ci_skips.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    support::fail_skips_on_ci();
    const support::TempDir locks;
    ::setenv("PC_LOCK_DIR", locks.path().c_str(), 1);
    return RUN_ALL_TESTS();
}
