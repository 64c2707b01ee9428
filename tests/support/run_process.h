// Runs a program for a test and collects what it did: its output, its error
// output and how it ended, within a time limit. No shell is involved.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace support {

// One change to the program's environment, made on top of the test's own.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // nothing: the variable is removed
};

struct RunOptions {
    std::vector<EnvChange> env;
    // The program's standard input: this text, then end of file; or
    // /dev/null when nothing is given.
    std::optional<std::string> input;
    // Where the program runs; empty for the test's own directory.
    std::string working_dir;
    // Past this the program's whole process group is killed.
    std::chrono::milliseconds timeout{30'000};
    // Past this much processor time of the program's own (its threads
    // together) its process group is killed too. A run on a virtual clock
    // takes only processor time, which a loaded machine hands out slower
    // than the wall clock goes: its limit is this, `timeout` only a
    // backstop for a program that waits on something forever.
    std::optional<std::chrono::milliseconds> cpu_limit;
    // Told the program's process ID once it runs (a test that signals it).
    std::function<void(int pid)> started;
};

struct RunResult {
    bool started = false;
    std::string start_error;  // why it did not start
    bool timed_out = false;
    bool past_cpu_limit = false;  // timed out on its processor time
    bool exited = false;
    int exit_code = -1;  // when exited
    int signal = 0;      // when ended by a signal (SIGKILL after a time-out)
    std::string out;
    std::string err;

    bool succeeded() const { return started && !timed_out && exited && exit_code == 0; }
    // "exit 0", "signal 11 (Segmentation fault)", "timed out, process group
    // killed; signal 9 (Killed)", "past its processor time limit, process
    // group killed; ...", "not started: ...".
    std::string describe() const;
};

// argv[0] is the program: a path, or a name looked up in the test's own
// PATH (not one set through `env`). The program runs in a process group of
// its own, so that a time-out also ends whatever it started.
RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace support
