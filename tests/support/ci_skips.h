// A test that skips itself checks nothing while the run reports success. On
// CI (CI=true, as .ci/run sets it) a skip is therefore a failure, unless its
// reason is a tool that is not installed: say so with missing_tool(), e.g.
//     if (!on_path("Xvfb")) GTEST_SKIP() << support::missing_tool("Xvfb");
// Every test binary's main (test_main.cpp) holds them to this.
#pragma once

#include <string>
#include <string_view>

namespace support {

// The reason of a skip for want of `tool`: "TOOL is not installed".
std::string missing_tool(std::string_view tool);
// Whether a skip's message gives that reason.
bool names_missing_tool(std::string_view message);

// Whether this run is on CI: CI is "true".
bool on_ci();

// From now on, when on_ci(), a test that skips for another reason fails.
// Once, before RUN_ALL_TESTS.
void fail_skips_on_ci();

}  // namespace support
