#include "support/ci_skips.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace support {
namespace {

constexpr std::string_view kNotInstalled = " is not installed";

// At a test's end, before the result is printed (listeners hear of an end in
// the reverse order of their joining, and this one joins after the printer),
// a skip for another reason than a missing tool becomes a failure of the test.
class SkipsFailOnCi : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override {
        const testing::TestResult& result = *info.result();
        if (!result.Skipped()) return;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult& part = result.GetTestPartResult(i);
            if (!part.skipped() || names_missing_tool(part.message())) continue;
            ADD_FAILURE_AT(part.file_name() ? part.file_name() : "unknown", part.line_number())
                << "skipped on CI (CI=true), where only a tool that is not installed may skip "
                   "a test; the reason given: "
                << part.message();
            return;
        }
    }
};

}  // namespace

std::string missing_tool(std::string_view tool) {
    return std::string(tool) + std::string(kNotInstalled);
}

bool names_missing_tool(std::string_view message) {
    return message.find(kNotInstalled) != std::string_view::npos;
}

bool on_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

void fail_skips_on_ci() {
    if (on_ci()) testing::UnitTest::GetInstance()->listeners().Append(new SkipsFailOnCi);
}

}  // namespace support
