// PC_CAPTURE: the line's bytes, raw, replayable into the same counts.
#include <gtest/gtest.h>

#include "runs/run_helpers.h"

namespace {

TEST(Capture, ReplaysIntoTheSameCountsAndNeverOverwrites) {
    support::TempDir dir;
    const std::string capture = dir.file("line.bin");
    runs::RunSetup setup;
    setup.args = {"1"};
    setup.com1 = "sim:seed=9";
    setup.keys = "esc@400, space@900, esc@2500";
    setup.extra = {{"PC_CAPTURE", capture}};
    support::TempDir first_dir;
    auto first = runs::run_program(KELVOR_BIN, setup, first_dir);
    ASSERT_TRUE(first.result.succeeded()) << first.result.describe() << "\n" << first.result.err;
    auto bytes = support::read_file(capture);
    ASSERT_TRUE(bytes);
    // 2.5 s at 9600 baud, every byte the line delivered, in order.
    EXPECT_EQ(bytes->size(), first.trace.all("rx").size());
    ASSERT_GT(bytes->size(), 2000u);
    std::size_t i = 0;
    for (const auto& e : first.trace.all("rx")) {
        ASSERT_EQ(std::stoi(e.args[1], nullptr, 16), static_cast<unsigned char>((*bytes)[i]))
            << "byte " << i;
        ++i;
    }

    // The same run fed from the capture counts the same bytes the same way.
    support::TempDir replay_dir;
    auto replay_setup = setup;
    replay_setup.com1 = "file:" + capture;
    replay_setup.extra = {};
    auto replay = runs::run_program(KELVOR_BIN, replay_setup, replay_dir);
    ASSERT_TRUE(replay.result.succeeded()) << replay.result.describe() << "\n" << replay.result.err;
    EXPECT_EQ(runs::events_of(replay.trace, "putpixel"), runs::events_of(first.trace, "putpixel"));
    EXPECT_GT(replay.trace.all("putpixel").size(), 1000u);

    // A second capture to the same file is refused before anything runs.
    support::TempDir again_dir;
    auto again = runs::run_program(KELVOR_BIN, setup, again_dir);
    EXPECT_TRUE(again.result.exited && again.result.exit_code == 78) << again.result.describe();
    EXPECT_NE(again.result.err.find("PC_CAPTURE=" + capture), std::string::npos)
        << again.result.err;
    EXPECT_EQ(support::read_file(capture), bytes) << "the first capture was changed";
    EXPECT_EQ(again.result.out, "");
}

}  // namespace
