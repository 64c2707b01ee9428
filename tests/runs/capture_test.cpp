// PC_CAPTURE: the line's bytes, raw, replayable into the same counts.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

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

// A process that dies by a fault keeps its capture: what it held is written
// out in the handler, each byte once, in order, and it still dies by the
// signal. The kill comes 0.6 s after the first write-out, before the next
// one is due (a second after it), so the bytes of that time exist only in
// the program's hands when it dies.
TEST(Capture, AFatalSignalKeepsWhatWasHeld) {
    support::TempDir ref_dir;
    runs::RunSetup reference;
    reference.args = {"1"};
    reference.com1 = "sim:seed=5";
    reference.keys = "esc, esc@60000";
    reference.parse_trace = false;
    reference.extra = {{"PC_CAPTURE", ref_dir.file("ref.bin")}};
    const auto ref_run = runs::kelvor(reference, ref_dir);
    ASSERT_TRUE(ref_run.result.succeeded()) << ref_run.result.describe() << ref_run.result.err;
    const auto stream = support::read_file(ref_dir.file("ref.bin"));
    ASSERT_TRUE(stream);
    ASSERT_GT(stream->size(), 50'000u);

    for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        SCOPED_TRACE(sig);
        support::TempDir dir;
        const std::string capture = dir.file("c.bin");
        support::RunOptions options;
        options.env = {{"K", KELVOR_BIN},
                       {"C", capture},
                       {"S", std::to_string(sig)},
                       {"PC_DISPLAY", "headless"},
                       {"PC_COM1", "sim:seed=5"},
                       {"PC_CAPTURE", capture},
                       {"PC_KEYS", "esc, esc@20000"},
                       {"PC_CLOCK", std::nullopt},
                       {"PC_TRACE", std::nullopt},
                       {"DISPLAY", std::nullopt}};
        options.timeout = std::chrono::milliseconds(30'000);
        const auto r = support::run_process(
            {"/bin/sh", "-c",
             "\"$K\" 1 2>/dev/null & pid=$!; "
             "until [ -s \"$C\" ]; do sleep 0.01; done; wc -c <\"$C\" >\"$C.first\"; "
             "sleep 0.6; kill -$S $pid; wait $pid"},
            options);
        EXPECT_TRUE(r.exited && r.exit_code == 128 + sig) << r.describe() << "\n" << r.err;
        const auto bytes = support::read_file(capture);
        const auto first = support::read_file(capture + ".first");
        ASSERT_TRUE(bytes && first);
        const std::size_t at_first = std::stoul(*first);
        EXPECT_GT(bytes->size(), at_first) << "the bytes held were lost";
        ASSERT_LE(bytes->size(), stream->size());
        EXPECT_EQ(*bytes, stream->substr(0, bytes->size())) << "not the line's bytes, in order";
    }
}
