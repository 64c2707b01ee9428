// kelvor's start-up and byte stepping, as whole runs in virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "runs/run_helpers.h"

namespace {

using runs::kelvor;

// Three bytes arrive, 10 ms apart, after the 300 ms settling pause.
const std::string kThreeBytes = "script:@350 0x0A @360 0x14 @370 0x1E";

// One command line and the outcome it must have. Both ports get the same bytes in the test, so the
// data shown can't tell which port was used: the command, the mode line and mcr_port do that. The
// modem control register sits 4 above a port's base, so 0x3FC belongs to COM1 and 0x2FC to COM2.
struct StartCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> commands;  // what system() ran, quotes removed
    bool prompt;
    std::string mode_line;  // the interpreter's output, "" when none
    const char* mcr_port;   // where the modem control write goes
};

TEST(KelvorStart, ArgumentsChooseCommandPromptAndPort) {
    // The number is taken in 16 bits, so 65537 - 65536 = 1 picks COM1. The rows for 0 and text run
    // a command of one blank, those for 3 and -1 run none, yet all four still use COM2. Two
    // arguments behave as no argument does, without the prompt.
    const std::vector<StartCase> cases = {
        {"no argument", {}, {"mode com2:9600,n,8,1"}, false, "COM2: 9600,n,8,1\n", "0x2FC"},
        {"port 1", {"1"}, {"mode com1:9600,n,8,1"}, true, "COM1: 9600,n,8,1\n", "0x3FC"},
        {"port 2", {"2"}, {"mode com2:9600,n,8,1"}, true, "COM2: 9600,n,8,1\n", "0x2FC"},
        {"port 0", {"0"}, {" "}, true, "", "0x2FC"},
        {"text", {"abc"}, {" "}, true, "", "0x2FC"},
        {"65537 is 1 in 16 bits",
         {"65537"},
         {"mode com1:9600,n,8,1"},
         true,
         "COM1: 9600,n,8,1\n",
         "0x3FC"},
        {"3 has no command", {"3"}, {}, true, "", "0x2FC"},
        {"-1 has no command", {"-1"}, {}, true, "", "0x2FC"},
        {"two arguments",
         {"1", "2"},
         {"mode com2:9600,n,8,1"},
         false,
         "COM2: 9600,n,8,1\n",
         "0x2FC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        // No key comes before 400 ms, so the text phase shows the first byte alone, although all
        // three are in by 370 ms.
        auto run = kelvor({.args = c.args,
                           .keys = "esc@400, esc@500",  // leave the text phase, then the histogram
                           .com1 = kThreeBytes,
                           .com2 = kThreeBytes},
                          dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        ASSERT_TRUE(run.trace_error.empty()) << run.trace_error;

        std::vector<std::string> ran;
        // Commands are kept in the order they ran, and whole vectors are compared, so a command
        // too many fails as surely as a missing one.
        for (const auto& e : run.trace.all("system"))
            if (e.args.size() == 1 && e.quoted[0]) ran.push_back(e.args[0]);
        EXPECT_EQ(ran, c.commands);

        // The order is fixed: the interpreter's line, the prompt, then the first byte in decimal,
        // 0x0A as 10.
        const std::string expected_out =
            c.mode_line + (c.prompt ? "press escape to exit\n" : "") + "\n10";
        EXPECT_EQ(run.result.out, expected_out);

        // The modem control write (RTS on, DTR off), then 300 ms.
        auto mcr = run.trace.first("out");
        // Other registers are written too, so step through the writes until one goes to the
        // expected port. If none does, mcr ends up empty and the assertion below names the port.
        while (mcr && run.trace[*mcr].args[0] != c.mcr_port)
            mcr = run.trace.first_after("out", *mcr);
        ASSERT_TRUE(mcr) << "no modem control write to " << c.mcr_port;
        EXPECT_EQ(run.trace[*mcr].args[1], "0x02");
        // The trace calls give positions in the trace, so order is checked by comparing them. If
        // no write follows at all, value_or puts the trace's size in its place, which lies past
        // every position and passes.
        auto pause = run.trace.first_after("delay", *mcr);
        ASSERT_TRUE(pause);
        EXPECT_EQ(run.trace[*pause].args[0], "300");
        // Nothing touches the port between the write and the pause.
        EXPECT_FALSE(run.trace.first_after("out", *mcr).value_or(run.trace.size()) < *pause);
        // Times are in microseconds. The bound is a lower one, since time may also pass between
        // the end of the pause and the first read.
        auto next = run.trace.first_after("in", *pause);
        ASSERT_TRUE(next);
        EXPECT_GE(run.trace[*next].time_us - run.trace[*pause].time_us, 300'000.0);
    }
}

struct StepCase {
    const char* name;
    std::string keys;
    std::string shown;  // the bytes printed, "\n%d" each
};

TEST(KelvorStepping, KeysAdvanceOneByteEach) {
    // Key times are set against bytes at 350, 360 and 370 ms: x@355 moves on from 10 and takes the
    // byte of 360, y@365 that of 370, and esc@375 ends the phase. The last Escape is for the
    // histogram. An extended key gives two codes, 0 and then its scan code, so it steps twice;
    // with scan code 27 the 0 steps on to 20 and the 27 is taken as Escape.
    const std::vector<StepCase> cases = {
        {"a key per byte", "x@355, y@365, esc@375, esc@400", "\n10\n20\n30"},
        {"escape at the first byte", "esc@355, esc@400", "\n10"},
        {"an early escape waits for the first byte", "esc@100, esc@400", "\n10"},
        {"an early key is read after the first byte", "x@100, esc@365, esc@400", "\n10\n20"},
        {"an extended key advances two bytes", "up@355, esc@375, esc@400", "\n10\n20\n30"},
        {"scan code 27 ends after its first code", "ext:27@355, esc@400", "\n10\n20"},
        {"space and enter advance too", "space@355, enter@365, esc@375, esc@400", "\n10\n20\n30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto run = kelvor({.args = {"1"}, .keys = c.keys, .com1 = kThreeBytes}, dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        // The whole output is compared, so a byte shown twice or one after the Escape would fail
        // too.
        EXPECT_EQ(run.result.out, "COM1: 9600,n,8,1\npress escape to exit\n" + c.shown);
        // The histogram starts only after the text phase's Escape.
        EXPECT_EQ(run.trace.all("initgraph").size(), 1u);
    }
}

TEST(KelvorStepping, ShowsTheByteHeldAtThePollNotTheOnesMissed) {
    // Bytes keep coming while the program waits for a key; the next poll
    // shows the newest one.
    support::TempDir dir;
    // A 9600 line brings 960 bytes a second, so the five bytes take about 5 ms and the last is in
    // before x at 360 ms. The 9 of 400 ms is not shown, because the next key, at 405 ms, is
    // already the Escape.
    auto run = kelvor(
        {.args = {"1"}, .keys = "x@360, esc@405, esc@410", .com1 = "script:@350 1 2 3 4 5 @400 9"},
        dir);
    ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
    EXPECT_EQ(run.result.out, "COM1: 9600,n,8,1\npress escape to exit\n\n1\n5");
}

TEST(KelvorStepping, CtrlCLeavesTheWaitOnASilentLine) {
    support::TempDir dir;
    // The x at 100 ms can't end the wait, since a key is read only after a byte has been shown.
    auto run = kelvor({.args = {"1"}, .keys = "x@100, ctrl-c@2000"}, dir);
    EXPECT_TRUE(run.result.exited && run.result.exit_code == 130) << run.result.describe();
    ASSERT_FALSE(run.trace.events().empty());
    // The last event lies at 2 s or later, so the run was still waiting when Ctrl-C came. Status
    // 130 is 128 plus SIGINT's 2.
    EXPECT_GE(run.trace.events().back().time_us, 2'000'000.0);
}

TEST(KelvorStepping, TellsWhichSourceBacksThePort) {
    struct Case {
        std::string com1;
        std::string says;
    };
    // The last text stops at its bracket, which leaves the moment that follows out of the
    // comparison.
    const std::vector<Case> cases = {
        {"sim:seed=42", "pc: COM1 (0x3F8): simulated random source (seed 42), not hardware"},
        {"sim", "pc: COM1 (0x3F8): simulated random source (system entropy), not hardware"},
        {"/dev/no-such-tty", "pc: COM1: waiting for /dev/no-such-tty: no such device ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.com1);
        support::TempDir dir;
        // With a simulated source the two Escapes end the run. A missing device brings no byte, so
        // there the Ctrl-C has to end it; the status differs between the rows and is not checked.
        auto run =
            kelvor({.args = {"1"}, .keys = "esc@350, esc@400, ctrl-c@500", .com1 = c.com1}, dir);
        EXPECT_NE(run.result.err.find(c.says), std::string::npos) << run.result.err;
    }
}

TEST(KelvorSettings, MalformedSettingEndsBeforeAnything) {
    struct Case {
        const char* name;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"PC_COM1", "sim:seed=x"},
        {"PC_CLOCK", "fast"},
        {"PC_DISPLAY", "tv"},
        {"PC_SNAPSHOT", "shot.jpg"},
        {"PC_KEYS", "nosuchkey@10"},
        {"PC_COM2", "script:0x1G"},
        // A recording that is not there, or not a file, would give a silent line.
        {"PC_COM1", "file:/nonexistent-pc-test/run.bin"},
        {"PC_COM2", "file:/"},
        {"PC_SCALE", "0"},
        {"PC_SCALE", "2x"},
        {"PC_TRANSCRIPT", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto run = kelvor({.args = {"1"}, .keys = "esc", .extra = {{c.name, c.value}}}, dir);
        EXPECT_TRUE(run.result.exited && run.result.exit_code == 78) << run.result.describe();
        // The colon after the value makes the match cover all of it: a message that gave
        // PC_SCALE=2 for 2x would not pass.
        EXPECT_NE(run.result.err.find(std::string(c.name) + "=" + c.value + ":"), std::string::npos)
            << run.result.err;
        EXPECT_EQ(run.result.out, "");
        // Not even the trace was begun.
        EXPECT_FALSE(support::read_file(dir.file("trace.txt"))) << "a trace was written";
    }
}

}  // namespace
