// Skips on CI: the rule of ci_skips.h, seen as ctest sees a test binary
// (ci_skip_probe, of one test): its exit status and whether it printed a skip.
#include "support/ci_skips.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace support {
namespace {

TEST(CiSkips, OnCiOnlyAMissingToolMaySkip) {
    struct Case {
        const char* name;
        std::optional<std::string> ci;
        std::optional<std::string> reason;  // nothing: the probe does not skip
        int exit_code;
        bool skipped;  // what ctest takes for a skip: gtest's "[  SKIPPED ]"
    };
    const std::vector<Case> cases = {
        {"not on CI, any reason", std::nullopt, "the machine was busy", 0, true},
        {"CI not \"true\"", "1", "the machine was busy", 0, true},
        {"on CI, another reason", "true", "the machine was busy", 1, false},
        {"on CI, a missing tool", "true", missing_tool("Xvfb"), 0, true},
        {"on CI, no skip", "true", std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.env = {{"CI", c.ci}, {"PC_SKIP_REASON", c.reason}};
        const RunResult r = run_process({CI_SKIP_PROBE}, options);
        ASSERT_TRUE(r.exited) << r.describe() << "\n" << r.err;
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_EQ(r.out.find("[  SKIPPED ]") != std::string::npos, c.skipped) << r.out;
        if (c.exit_code != 0) {
            EXPECT_NE(r.out.find("[  FAILED  ] CiSkipProbe.SkipsWithTheReasonGiven"),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("skipped on CI (CI=true)"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(*c.reason), std::string::npos) << "the reason is not shown\n"
                                                                << r.out;
        }
    }
}

}  // namespace
}  // namespace support
