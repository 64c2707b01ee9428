// Running a program for a test: output, input, environment, ends and time-outs.
#include "support/run_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace support {
namespace {

// The script is one argument to a shell named by its full path, so starting it does not depend on
// PATH.
RunResult sh(const std::string& script, const RunOptions& options = {}) {
    return run_process({"/bin/sh", "-c", script}, options);
}

TEST(RunProcess, TellsHowTheProgramEnded) {
    struct Case {
        const char* script;
        bool exited;
        int exit_code;
        int signal;
    };
    // $$ is the shell's own process id, so the signal ends the very process that was started. A
    // program ended by a signal has exit code -1, and one that exits has signal 0.
    const std::vector<Case> cases = {
        {"exit 0", true, 0, 0},
        {"exit 7", true, 7, 0},
        {"exit 255", true, 255, 0},
        {"kill -SEGV $$", false, -1, SIGSEGV},
        {"kill -TERM $$", false, -1, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const RunResult r = sh(c.script);
        // The remaining fields say nothing about a program that never ran, so the case stops here.
        ASSERT_TRUE(r.started) << r.describe();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exited, c.exited) << r.describe();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.describe();
        EXPECT_EQ(r.signal, c.signal) << r.describe();
        EXPECT_EQ(r.succeeded(), c.exited && c.exit_code == 0);
    }
}

TEST(RunProcess, KeepsOutputAndErrorApart) {
    // The error text is written between two pieces of output, so a mix of the two streams would
    // show in either string.
    const RunResult r = sh("printf 'to out\\n'; printf 'to err' >&2; printf 'more out'");
    ASSERT_TRUE(r.succeeded()) << r.describe();
    EXPECT_EQ(r.out, "to out\nmore out");
    EXPECT_EQ(r.err, "to err");
}

TEST(RunProcess, FeedsInputOrNothing) {
    // More than a pipe holds each way: input and output must flow together.
    std::string big;
    // 3 MiB of numbered lines: a block that is lost, doubled or out of order changes the text,
    // which a repeated character would hide.
    for (int i = 0; big.size() < (3u << 20); ++i) big += "line " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::optional<std::string> input;
        std::string want;
    };
    // With no input as with empty input, cat must meet the end of its input at once; otherwise it
    // would wait until the time-out.
    const std::vector<Case> cases = {
        {"no input", std::nullopt, ""},
        {"empty input", std::string(), ""},
        {"short input", std::string("hello\nworld"), "hello\nworld"},
        {"big input", big, big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.input = c.input;
        // If writing and reading block each other, the case ends as a time-out instead of hanging
        // the test run.
        options.timeout = std::chrono::seconds(20);
        const RunResult r = run_process({"cat"}, options);
        ASSERT_TRUE(r.succeeded()) << r.describe();
        EXPECT_EQ(r.out.size(), c.want.size());
        // EXPECT_TRUE on a comparison, since EXPECT_EQ would print both strings of 3 MiB on
        // failure.
        EXPECT_TRUE(r.out == c.want) << "output differs from the input";
    }
}

TEST(RunProcess, SurvivesAProgramThatIgnoresItsInput) {
    RunOptions options;
    // 1 MiB does not fit in a pipe of the usual size, and the shell exits without reading it. The
    // writer is left with a broken pipe, which must neither kill the test nor hide the exit code.
    options.input = std::string(1 << 20, 'x');
    const RunResult r = sh("exit 3", options);
    EXPECT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_code, 3);
}

TEST(RunProcess, ChangesTheEnvironment) {
    ::setenv("PC_RUN_KEPT", "kept", 1);
    ::setenv("PC_RUN_REMOVED", "should be gone", 1);
    ::setenv("PC_RUN_REPLACED", "old", 1);
    RunOptions options;
    // A value of nullopt removes the variable. Of two entries for one name the later wins, so
    // "new" is expected and not "first".
    options.env = {{"PC_RUN_ADDED", "added"},
                   {"PC_RUN_REMOVED", std::nullopt},
                   {"PC_RUN_REPLACED", "first"},
                   {"PC_RUN_REPLACED", "new"}};
    // ${NAME-unset} gives "unset" only for a variable that does not exist; one that was merely
    // emptied would print as nothing.
    const RunResult r =
        sh("printf '%s|%s|%s|%s' \"${PC_RUN_KEPT-unset}\" \"${PC_RUN_ADDED-unset}\" "
           "\"${PC_RUN_REMOVED-unset}\" \"${PC_RUN_REPLACED-unset}\"",
           options);
    ::unsetenv("PC_RUN_KEPT");
    ::unsetenv("PC_RUN_REMOVED");
    ::unsetenv("PC_RUN_REPLACED");
    // Checked after the variables are removed again: a failed ASSERT leaves the test at once, and
    // they would stay set for the tests that follow.
    ASSERT_TRUE(r.succeeded()) << r.describe() << "\n" << r.err;
    EXPECT_EQ(r.out, "kept|added|unset|new");
}

TEST(RunProcess, RunsInTheGivenDirectory) {
    TempDir dir;
    RunOptions options;
    options.working_dir = dir.path();
    const RunResult r = sh("pwd -P", options);
    ASSERT_TRUE(r.succeeded()) << r.describe();
    // pwd -P prints the path with symbolic links resolved, so the expected one must be resolved
    // too where the temporary folder is reached through a link.
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, ReportsAProgramThatCannotStart) {
    // One name is a path, the other has to be looked up on PATH; both failures must come back as
    // not started, with the name in the description.
    for (const std::string program : {"/nonexistent-folder/program", "no-such-program-on-path"}) {
        const RunResult r = run_process({program});
        EXPECT_FALSE(r.started) << program;
        EXPECT_NE(r.describe().find(program), std::string::npos) << r.describe();
    }
    // An empty command has no program to name and must be reported too, not run.
    EXPECT_FALSE(run_process({}).started);
}

// True for a process that has no stat file or is dead but not yet reaped, states Z and X. The line
// reads like "123 (sleep) S 1 ...": the name in brackets may itself hold spaces or a bracket, so
// the state is looked for two characters after the last closing one.
bool gone(pid_t pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() &&
           ((*stat)[close + 2] == 'Z' || (*stat)[close + 2] == 'X');
}

// Waits up to 200 * 10 ms, about 2 seconds, since a killed process may take a moment to vanish.
// The last look comes after the last sleep.
bool gone_soon(pid_t pid) {
    for (int i = 0; i < 200 && !gone(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return gone(pid);
}

TEST(RunProcess, TimeOutKillsTheWholeGroup) {
    TempDir dir;
    RunOptions options;
    options.timeout = std::chrono::milliseconds(300);
    const std::string pid_file = dir.file("pid");
    const auto start = std::chrono::steady_clock::now();
    // The shell starts one sleep in the background, records its id, and waits on another. Killing
    // the shell alone would leave the background one running, which the check at the end finds.
    const RunResult r =
        sh("sleep 60 & echo $! > " + pid_file + "; echo started; sleep 60", options);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out) << r.describe();
    EXPECT_EQ(r.signal, SIGKILL) << r.describe();
    // What was written before the kill is kept.
    EXPECT_EQ(r.out, "started\n");
    // 20 seconds leaves room for a slow machine but is well short of the 60 the sleeps would take.
    EXPECT_LT(took, std::chrono::seconds(20)) << "waited for the program instead of killing it";
    const auto pid_text = read_file(pid_file);
    ASSERT_TRUE(pid_text.has_value()) << "the program did not get to start its child";
    const pid_t child = pid_t(std::stol(*pid_text));
    EXPECT_TRUE(gone_soon(child)) << "process " << child << " the program started is still running";
}

// A limit on processor time ends a program that spins however long the
// wall clock allows, and does not charge a program for the time it waits.
TEST(RunProcess, AProcessorTimeLimitEndsASpinningProgramNotAWaitingOne) {
    RunOptions options;
    // So long that in this test only the processor time limit can end the loop.
    options.timeout = std::chrono::seconds(90);
    options.cpu_limit = std::chrono::milliseconds(300);
    // The loop uses shell builtins only, so the time is spent in the shell itself and not in
    // short-lived children.
    const RunResult spinning = sh("while :; do :; done", options);
    // Passing the processor limit counts as a time-out as well; past_cpu_limit tells the two kinds
    // apart.
    EXPECT_TRUE(spinning.timed_out) << spinning.describe();
    EXPECT_TRUE(spinning.past_cpu_limit) << spinning.describe();
    EXPECT_EQ(spinning.signal, SIGKILL) << spinning.describe();
    EXPECT_EQ(spinning.describe().rfind("past its processor time limit", 0), 0u)
        << spinning.describe();

    // Waits over three times the limit of 300 ms while using next to no processor time, so a limit
    // measured by the clock would fail here.
    const RunResult waiting = sh("sleep 1; echo done", options);
    EXPECT_TRUE(waiting.succeeded()) << waiting.describe();
    EXPECT_FALSE(waiting.past_cpu_limit);
    EXPECT_EQ(waiting.out, "done\n");
}

TEST(RunProcess, DoesNotWaitForWhatTheProgramLeftRunning) {
    RunOptions options;
    options.timeout = std::chrono::seconds(20);
    const auto start = std::chrono::steady_clock::now();
    // The background sleep keeps the output pipe open after the shell ends.
    const RunResult r = sh("sleep 30 & echo $!; echo done", options);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.succeeded()) << r.describe();
    // Below both the 20 second time-out and the 30 second sleep, so waiting for either is noticed.
    EXPECT_LT(took, std::chrono::seconds(10)) << "waited for the background process";
    const auto newline = r.out.find('\n');
    // The first line is the id of the background sleep. Without it there is nothing to parse or to
    // kill below.
    ASSERT_NE(newline, std::string::npos) << "output: " << r.out;
    EXPECT_EQ(r.out.substr(newline + 1), "done\n");
    ::kill(pid_t(std::stol(r.out.substr(0, newline))), SIGKILL);
}

}  // namespace
}  // namespace support
