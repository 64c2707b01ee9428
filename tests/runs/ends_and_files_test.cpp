// How a run ends when the world around it fails: a keyboard that closes,
// outputs that cannot be written or name one file, FIFOs, a full disk.
// Each case is a whole run of a program as a user starts it (through a
// shell where the case needs a pipe), judged by its status and stderr.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "runs/run_helpers.h"
#include "support/pty.h"

namespace {

using support::EnvChange;

struct Case {
    const char* what;
    std::string shell;  // run by /bin/sh -c; $K is kelvor, $O orvane, $D the test's directory
    std::vector<EnvChange> env;  // on top of a headless run on a seeded source
    int status;
    std::string message;  // a part of stderr
};

support::RunResult run_case(const Case& c, const support::TempDir& dir) {
    support::RunOptions options;
    options.env = {{"K", KELVOR_BIN},
                   {"P", std::nullopt},
                   {"O", ORVANE_BIN},
                   {"D", dir.path()},
                   {"PC_DISPLAY", "headless"},
                   {"PC_COM1", "sim:seed=1"},
                   {"PC_COM2", "silent"},
                   {"PC_KEYS", std::nullopt},
                   {"PC_CLOCK", std::nullopt},
                   {"PC_TRACE", std::nullopt},
                   {"PC_SNAPSHOT", std::nullopt},
                   {"PC_CAPTURE", std::nullopt},
                   {"PC_STATS", std::nullopt},
                   {"PC_TRANSCRIPT", std::nullopt},
                   {"COMSPEC", std::nullopt},
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
    for (const auto& e : c.env) options.env.push_back(e);
    options.timeout = std::chrono::milliseconds(20'000);
    return support::run_process({"/bin/sh", "-c", c.shell}, options);
}

void check(const Case& c) {
    SCOPED_TRACE(c.what);
    support::TempDir dir;
    const auto r = run_case(c, dir);
    EXPECT_TRUE(r.exited && r.exit_code == c.status) << r.describe() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// Keyboard input that ends: while getch waits, and under a loop that polls
// it for ever. A paced loop that polls it (orvane's trials) still runs out.
TEST(ClosedKeyboard, EndsTheRunThatWaitsForAKey) {
    const std::string waits = "the keyboard input has ended, and the program waits for a key";
    const std::string polls = "the keyboard input has ended, and the program polls it for a key";
    const Case cases[] = {
        {"kelvor's stepping, input ends during the wait",
         "(sleep 1) | exec \"$K\" 1",
         {},
         86,
         waits},
        {"orvane's start prompt, input ends during the wait",
         "(sleep 1) | exec \"$O\" 1 10 1",
         {},
         86,
         waits},
        {"kelvor's histogram with no keyboard left",
         "printf 'aa\\033' | exec \"$K\" 1",
         {},
         86,
         polls},
        {"kelvor's histogram, input ends later",
         "(printf 'a\\033'; sleep 1) | exec \"$K\" 1",
         {},
         86,
         polls},
        {"orvane's report, input ends during the trials",
         "(printf '\\r'; sleep 0.2) | exec \"$O\" 1 20 50",
         {},
         86,
         waits},
    };
    for (const auto& c : cases) check(c);
}

TEST(ClosedKeyboard, PacedTrialsRunToTheirEnd) {
    support::TempDir dir;
    const Case c{"orvane's trials",
                 "printf '\\r' | exec \"$O\" 1 5 20",
                 {{"PC_TRACE", dir.file("t.txt")}},
                 86,
                 "waits for a key"};
    const auto r = run_case(c, dir);
    EXPECT_TRUE(r.exited && r.exit_code == 86) << r.describe() << "\n" << r.err;
    std::string error;
    const auto trace = support::TraceFile::read(dir.file("t.txt"), &error);
    ASSERT_TRUE(trace) << error;
    EXPECT_EQ(runs::events_of(*trace, "delay"),
              (std::vector<std::string>{"300", "20", "20", "20", "20", "20"}))
        << "the port's settling, then every trial";
    EXPECT_EQ(runs::events_of(*trace, "outtextxy").size(), 5u) << "the report was drawn";
}

// A scripted keyboard that runs out ends the run as a keyboard input that
// ends does: under a loop that polls it for ever (kelvor's histogram), on
// either clock; a paced loop (orvane's trials) runs on to its report.
TEST(ScriptedKeyboard, RunningOutUnderALoopThatPollsEndsTheRun) {
    const std::string polls =
        "the scripted keyboard (PC_KEYS) has no key left, and the program polls it for a key";
    const Case cases[] = {
        {"kelvor's histogram, virtual time",
         "exec \"$K\" 1",
         {{"PC_KEYS", "esc"}, {"PC_CLOCK", "virtual"}},
         86,
         polls},
        {"kelvor's histogram, real time", "exec \"$K\" 1", {{"PC_KEYS", "esc"}}, 86, polls},
        {"kelvor's histogram after a reset, the last key",
         "exec \"$K\" 1",
         {{"PC_KEYS", "a, esc, space@500"}, {"PC_CLOCK", "virtual"}},
         86,
         polls},
        {"orvane's paced trials run on to the report",
         "exec \"$O\" 1 5 20",
         {{"PC_KEYS", "enter"}, {"PC_CLOCK", "virtual"}},
         86,
         "the scripted keyboard (PC_KEYS) has no key left, and the program waits for one"},
    };
    for (const auto& c : cases) check(c);
}

// Outputs named twice or that cannot be written: refused at start, before
// anything is opened or changed.
TEST(OutputPaths, RefusedAtStart) {
    struct Paths {
        const char* what;
        std::vector<std::pair<std::string, std::string>>
            settings;  // name, path under $D (or absolute)
        std::string message;
        std::string existing;   // made with "keep" before the run
        std::string link = {};  // "NAME>TARGET": a symbolic link made before the run
    };
    const Paths paths[] = {
        {"trace and capture on an existing file",
         {{"PC_TRACE", "x"}, {"PC_CAPTURE", "x"}},
         "PC_CAPTURE=%/x: the same file as PC_TRACE=%/x",
         "x"},
        {"the same new file by two spellings",
         {{"PC_CAPTURE", "new.bin"}, {"PC_STATS", "./new.bin"}},
         "the same file as PC_CAPTURE",
         ""},
        {"a snapshot over a new capture",
         {{"PC_CAPTURE", "c.png"}, {"PC_SNAPSHOT", "c.png"}},
         "PC_SNAPSHOT=%/c.png: the same file as PC_CAPTURE=%/c.png",
         ""},
        {"stats on the second snapshot",
         {{"PC_STATS", "s-2.png"}, {"PC_SNAPSHOT", "s.png"}},
         "the same file as PC_STATS=%/s-2.png",
         ""},
        {"a trace over the replayed file",
         {{"PC_COM1", "file:%/r.bin"}, {"PC_TRACE", "r.bin"}},
         "PC_COM1=file:%/r.bin: the same file as PC_TRACE=%/r.bin",
         "r.bin"},
        {"stats in a missing directory",
         {{"PC_STATS", "no/such/stats.txt"}},
         "PC_STATS=%/no/such/stats.txt: the directory %/no/such: No such file or directory",
         ""},
        {"a snapshot in a missing directory",
         {{"PC_SNAPSHOT", "no/shot.png"}},
         "PC_SNAPSHOT=%/no/shot.png: the directory %/no: No such file or directory",
         ""},
        {"stats naming a directory", {{"PC_STATS", "."}}, "PC_STATS=%/.: Is a directory", ""},
        {"a snapshot under a file",
         {{"PC_SNAPSHOT", "f/shot.png"}},
         "PC_SNAPSHOT=%/f/shot.png: the directory %/f: Not a directory",
         "f"},
        {"a capture naming a directory",
         {{"PC_CAPTURE", "/tmp"}},
         "PC_CAPTURE=/tmp: Is a directory",
         ""},
        {"a capture over an existing file",
         {{"PC_CAPTURE", "x"}, {"PC_TRACE", "t.txt"}},
         "PC_CAPTURE=%/x: File exists (a capture never overwrites",
         "x"},
        {"transcript and trace on one new file",
         {{"PC_TRANSCRIPT", "t.txt"}, {"PC_TRACE", "t.txt"}},
         "PC_TRANSCRIPT=%/t.txt: the same file as PC_TRACE=%/t.txt",
         ""},
        {"a transcript over the replayed file",
         {{"PC_COM1", "file:%/r.bin"}, {"PC_TRANSCRIPT", "r.bin"}},
         "PC_COM1=file:%/r.bin: the same file as PC_TRANSCRIPT=%/r.bin",
         "r.bin"},
        {"a transcript in a missing directory, with a capture",
         {{"PC_CAPTURE", "new.bin"}, {"PC_TRANSCRIPT", "no/t.txt"}},
         "PC_TRANSCRIPT=%/no/t.txt: the directory %/no: No such file or directory",
         ""},
        {"a transcript naming a directory",
         {{"PC_TRANSCRIPT", "."}},
         "PC_TRANSCRIPT=%/.: Is a directory",
         ""},
        {"a dangling link to the capture",
         {{"PC_CAPTURE", "target"}, {"PC_TRACE", "t"}},
         "PC_CAPTURE=%/target: the same file as PC_TRACE=%/t",
         "",
         "t>target"},
        {"a capture on a dangling link",
         {{"PC_CAPTURE", "c.bin"}},
         "PC_CAPTURE=%/c.bin: a dangling symbolic link (to nowhere/c.bin); a capture is never "
         "written through a link: remove it or name a new file",
         "",
         "c.bin>nowhere/c.bin"},
        {"a dangling link to the stats, from the transcript",
         {{"PC_STATS", "target"}, {"PC_TRANSCRIPT", "t"}},
         "PC_STATS=%/target: the same file as PC_TRANSCRIPT=%/t",
         "",
         "t>target"},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.what);
        support::TempDir dir;
        const auto in_dir = [&dir](std::string text) {
            for (std::size_t at; (at = text.find('%')) != std::string::npos;)
                text.replace(at, 1, dir.path());
            return text;
        };
        if (!p.existing.empty()) dir.write(p.existing, "keep");
        if (const auto gt = p.link.find('>'); gt != std::string::npos) {
            const std::string name = dir.file(p.link.substr(0, gt));
            ASSERT_EQ(::symlink(p.link.substr(gt + 1).c_str(), name.c_str()), 0);
        }
        Case c{p.what, "exec \"$K\" 1", {{"PC_KEYS", "a esc"}}, 78, in_dir(p.message)};
        for (const auto& [name, path] : p.settings) {
            const std::string value =
                path[0] == '/' || name.starts_with("PC_COM") ? path : dir.path() + "/" + path;
            c.env.push_back({name, in_dir(value)});
        }
        const auto r = run_case(c, dir);
        EXPECT_TRUE(r.exited && r.exit_code == 78) << r.describe() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("COM1 (0x3F8)"), std::string::npos) << "the run went on: " << r.err;
        EXPECT_EQ(r.out, "");
        if (!p.existing.empty()) {
            EXPECT_EQ(support::read_file(dir.file(p.existing)), "keep");
        }
        // Nothing was left behind but what was there before.
        for (const char* made :
             {"new.bin", "c.png", "s.png", "s-2.png", "t.txt", "stats.txt", "target"})
            EXPECT_FALSE(support::read_file(dir.file(made))) << made << " was made";
    }
}

// A file the user may write, in a folder the user may not (a shared journal,
// group-writable in a folder of root's): the journal, the stats and the trace
// are written there, not refused as outputs that cannot be made. Run as an
// unprivileged user (nobody, when the test runs as root).
TEST(OutputPaths, AFileTheUserMayWriteInAFolderItMayNotIsWritten) {
    support::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string kelvor = dir.file("kelvor");
    ASSERT_EQ(std::system(("cp '" + std::string(KELVOR_BIN) + "' '" + kelvor + "'").c_str()), 0);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    const bool root = ::geteuid() == 0;
    for (const char* name : {"runs.jsonl", "stats.txt", "trace.txt"}) {
        const std::string path = dir.write(std::string("shared/") + name, "");
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        if (root) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << std::strerror(errno);
        }
    }
    // Root's folder is not nobody's to change; a user's own one made so.
    if (!root) {
        ASSERT_EQ(::chmod(shared.c_str(), 0555), 0);
    }
    std::vector<std::string> argv;
    if (root) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& a :
         {std::string("env"), "PC_JOURNAL=" + shared + "/runs.jsonl",
          "PC_STATS=" + shared + "/stats.txt", "PC_TRACE=" + shared + "/trace.txt",
          std::string("PC_COM1=sim:seed=1"), std::string("PC_DISPLAY=headless"),
          std::string("PC_KEYS=a, esc@300, esc@600"), kelvor, std::string("1")})
        argv.push_back(a);
    support::RunOptions options;
    options.env = {{"PC_CLOCK", std::nullopt},    {"PC_CAPTURE", std::nullopt},
                   {"PC_SNAPSHOT", std::nullopt}, {"PC_TRANSCRIPT", std::nullopt},
                   {"PC_COM2", std::nullopt},     {"DISPLAY", std::nullopt}};
    const auto r = support::run_process(argv, options);
    ::chmod(shared.c_str(), 0755);
    EXPECT_TRUE(r.succeeded()) << r.describe() << "\n" << r.err;
    EXPECT_NE(support::read_file(shared + "/runs.jsonl").value_or("").find("\"start\""),
              std::string::npos)
        << "the run is not in the journal";
    EXPECT_NE(support::read_file(shared + "/stats.txt").value_or("").find("COM1_received "),
              std::string::npos)
        << "the stats were not written";
    EXPECT_NE(support::read_file(shared + "/trace.txt").value_or("").find(" in 0x3F8"),
              std::string::npos)
        << "the trace was not written";
}

// A device path that can never be a serial device is a bad setting, said at
// once; one that may still become one (missing) is waited for as before.
TEST(DevicePaths, NeverADeviceIsRefusedAtStart) {
    support::TempDir dir;
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    const std::string rec = dir.write("rec.bin", "\x01\x02");
    ASSERT_EQ(::symlink("loop", dir.file("loop").c_str()), 0);
    const std::string& d = dir.path();
    const std::string long_name = "/dev/" + std::string(300, 'a');
    const std::string kelvor = "exec \"$K\" 1";
    const std::vector<EnvChange> keys = {{"PC_KEYS", "a, esc, esc@500"}, {"PC_CLOCK", "virtual"}};
    const auto with = [&keys](std::vector<EnvChange> env) {
        env.insert(env.end(), keys.begin(), keys.end());
        return env;
    };
    const Case cases[] = {
        {"a directory", kelvor, with({{"PC_COM1", d}}), 78,
         "PC_COM1=" + d + ": a directory, no serial device"},
        {"a regular file", kelvor, with({{"PC_COM1", rec}}), 78,
         "PC_COM1=" + rec +
             ": a regular file, no serial device; a recording is replayed with file:" + rec},
        {"/dev/null", kelvor, with({{"PC_COM1", "/dev/null"}}), 78,
         "PC_COM1=/dev/null: a character device that is no terminal (1:3), no serial device"},
        {"COM2 on /dev/zero", "exec \"$K\" 2", with({{"PC_COM2", "/dev/zero"}}), 78,
         "PC_COM2=/dev/zero: a character device that is no terminal"},
        {"a file on the way", kelvor, with({{"PC_COM1", rec + "/x"}}), 78,
         "PC_COM1=" + rec + "/x: Not a directory"},
        {"a loop of links", kelvor, with({{"PC_COM1", d + "/loop"}}), 78,
         "PC_COM1=" + d + "/loop: Too many levels of symbolic links"},
        {"a name too long", kelvor, with({{"PC_COM1", long_name}}), 78, "File name too long"},
        {"the program's own terminal", "exec \"$K\" 1 <\"$P\"",
         with({{"PC_COM1", pty.slave()}, {"P", pty.slave()}}), 78,
         "PC_COM1=" + pty.slave() + ": the program's own terminal"},
        {"the controlling terminal by name", kelvor, with({{"PC_COM1", "/dev/tty"}}), 78,
         "PC_COM1=/dev/tty: the program's own terminal"},
        {"orvane too", "exec \"$O\" 1 10 10", with({{"PC_COM1", d}}), 78,
         "PC_COM1=" + d + ": a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run_case(c, dir);
        EXPECT_TRUE(r.exited && r.exit_code == c.status) << r.describe() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("(0x3F8)"), std::string::npos) << "the run went on: " << r.err;
        EXPECT_EQ(r.out, "") << "the program ran";
    }
    // Missing, it may still be plugged in: waited for, until the run is ended.
    const Case missing{"a device not plugged in yet",
                       kelvor,
                       {{"PC_COM1", d + "/ttyUSB9"}, {"PC_KEYS", "ctrl-c@300"}},
                       130,
                       "COM1: waiting for " + d + "/ttyUSB9: no such device"};
    check(missing);
}

// FIFOs never hold a run: one with no reader (or writer) is refused with a
// clear message, one with a reader gets its output as a stream.
TEST(Fifos, NeverBlockAndSayWhatIsWrong) {
    support::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::string f = dir.file("fifo");
    const Case cases[] = {
        {"a replay of a FIFO",
         "exec \"$K\" 1",
         {{"PC_COM1", "file:" + f}, {"PC_CLOCK", "virtual"}, {"PC_KEYS", "a"}},
         86,
         f + ": a FIFO, not a recorded file"},
        {"a trace into a FIFO nobody reads",
         "exec \"$K\" 1",
         {{"PC_TRACE", f}, {"PC_KEYS", "a esc"}},
         78,
         "PC_TRACE=" + f + ": a FIFO that nobody reads"},
        {"stats into a FIFO nobody reads",
         "exec \"$K\" 1",
         {{"PC_STATS", f}, {"PC_KEYS", "a esc"}},
         78,
         "PC_STATS=" + f + ": a FIFO that nobody reads"},
        {"a transcript into a FIFO nobody reads",
         "exec \"$K\" 1",
         {{"PC_TRANSCRIPT", f}, {"PC_KEYS", "a esc"}},
         78,
         "PC_TRANSCRIPT=" + f + ": a FIFO that nobody reads"},
        {"a snapshot into a FIFO",
         "exec \"$K\" 1",
         {{"PC_SNAPSHOT", dir.file("f.png")}, {"PC_KEYS", "a esc"}},
         78,
         "a FIFO; a snapshot is written as a file"},
        // The reader is there (waiting in its open) before the program starts.
        {"stats into a FIFO with a reader",
         "cat \"$D/fifo\" > \"$D/read.txt\" & "
         "until grep -qs ^cat /proc/$!/comm && grep -qs '^State:.S' /proc/$!/status; do sleep "
         "0.01; done; "
         "exec \"$K\" 1",
         {{"PC_STATS", f},
          {"PC_KEYS", "a esc"},
          {"PC_CLOCK", "virtual"},
          {"PC_COM1", "script:1 2 3"}},
         86,
         "nothing can happen any more"},
    };
    ASSERT_EQ(::mkfifo(dir.file("f.png").c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run_case(c, dir);
        EXPECT_TRUE(r.exited && r.exit_code == c.status) << r.describe() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The reader got the figures.
    for (int i = 0;
         i < 100 && support::read_file(dir.file("read.txt")).value_or("").find("COM1_received 3") ==
                        std::string::npos;
         ++i)
        ::usleep(20'000);
    EXPECT_NE(support::read_file(dir.file("read.txt")).value_or("").find("COM1_received 3"),
              std::string::npos);
}

// An output refused when it is opened leaves the others as they were: the
// capture made before it is taken back, an earlier trace is not emptied.
TEST(Fifos, ARefusedOutputLeavesTheOthersAsTheyWere) {
    support::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    dir.write("old.txt", "an earlier trace");
    const Case c{"a transcript into a FIFO nobody reads, after a capture and a trace",
                 "exec \"$K\" 1",
                 {{"PC_CAPTURE", dir.file("c.bin")},
                  {"PC_STATS", dir.file("s.txt")},
                  {"PC_TRACE", dir.file("old.txt")},
                  {"PC_TRANSCRIPT", dir.file("fifo")},
                  {"PC_KEYS", "a esc"}},
                 78,
                 "a FIFO that nobody reads"};
    check(c);
    EXPECT_FALSE(support::read_file(dir.file("c.bin"))) << "the capture was left behind";
    EXPECT_FALSE(support::read_file(dir.file("s.txt"))) << "the stats file was left behind";
    EXPECT_EQ(support::read_file(dir.file("old.txt")), "an earlier trace");
    // The corrected run is not refused for a file the refused one made.
    const Case again{"the same run with the transcript put right",
                     "exec \"$K\" 1",
                     {{"PC_CAPTURE", dir.file("c.bin")},
                      {"PC_TRANSCRIPT", dir.file("t.txt")},
                      {"PC_KEYS", "a, esc@300, esc@600"}},
                     0,
                     ""};
    check(again);
}

// Every output's failure is said and ends the run with 74: the answers to
// --help, -h, --version and --list and the program's own console output on
// a full or closed standard output; a trace or transcript on a FIFO whose
// reader leaves (no SIGPIPE end, 141), the run's other outputs (its stats)
// still written whole.
TEST(OutputFailures, AreSaidAndEndTheRunWith74) {
    // The reader is there (waiting in its open) before the program starts,
    // reads a little and leaves.
    const std::string reader =
        "head -c 64 \"$D/fifo\" >/dev/null & "
        "until grep -qs '^State:.S' /proc/$!/status; do sleep 0.01; done; ";
    const std::string run = "a, esc@300, esc@1500";
    const Case cases[] = {
        {"--help on a full disk",
         "exec \"$K\" --help >/dev/full",
         {},
         74,
         "pc: standard output: No space left on device; the answer is not written"},
        {"-h, closed",
         "exec \"$K\" -h >&-",
         {},
         74,
         "pc: standard output: Bad file descriptor; the answer is not written"},
        {"--version on a full disk",
         "exec \"$O\" --version >/dev/full",
         {},
         74,
         "pc: standard output: No space left on device; the answer is not written"},
        {"--list, closed",
         "exec \"$K\" --list >&-",
         {},
         74,
         "pc: standard output: Bad file descriptor; the answer is not written"},
        {"the console on a full disk",
         "exec \"$K\" 1 >/dev/full",
         {{"PC_KEYS", run}},
         74,
         "pc: standard output: No space left on device; the program's output is incomplete"},
        {"the console, closed",
         "exec \"$K\" 1 >&-",
         {{"PC_KEYS", run}},
         74,
         "pc: standard output: Bad file descriptor; the program's output is incomplete"},
        {"a trace whose reader leaves",
         reader + "exec \"$K\" 1",
         {{"PC_KEYS", run}, {"PC_TRACE", "%/fifo"}, {"PC_STATS", "%/stats.txt"}},
         74,
         "pc: PC_TRACE=%/fifo: Broken pipe; the trace is incomplete"},
        {"a transcript whose reader leaves",
         reader + "exec \"$K\" 1",
         {{"PC_KEYS", run}, {"PC_TRANSCRIPT", "%/fifo"}, {"PC_STATS", "%/stats.txt"}},
         74,
         "pc: PC_TRANSCRIPT=%/fifo: Broken pipe; the transcript is incomplete"},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
        const auto in_dir = [&dir](std::string text) {
            for (std::size_t at; (at = text.find('%')) != std::string::npos;)
                text.replace(at, 1, dir.path());
            return text;
        };
        for (auto& e : c.env) e.value = in_dir(*e.value);
        c.message = in_dir(c.message);
        const auto r = run_case(c, dir);
        EXPECT_TRUE(r.exited && r.exit_code == c.status) << r.describe() << "\n" << r.err;
        EXPECT_EQ(runs::lines_with(r.err, c.message).size(), 1u) << r.err;
        for (const auto& e : c.env) {
            if (e.name != "PC_STATS") continue;
            EXPECT_NE(support::read_file(*e.value).value_or("").find("COM1_received "),
                      std::string::npos)
                << "the stats were not written";
        }
    }
}

// A file the user asked for that could not be written in full: said so, and
// a run that ends by itself ends with status 74.
TEST(FullDisk, AnIncompleteFileIsSaidAndEndsTheRunWith74) {
    const std::string keys = "a, esc@300, esc@600";  // a short histogram, then the end
    const Case cases[] = {
        {"trace",
         "exec \"$K\" 1",
         {{"PC_TRACE", "/dev/full"}, {"PC_KEYS", keys}},
         74,
         "PC_TRACE=/dev/full: No space left on device; the trace is incomplete"},
        {"stats",
         "exec \"$K\" 1",
         {{"PC_STATS", "/dev/full"}, {"PC_KEYS", keys}},
         74,
         "PC_STATS=/dev/full: No space left on device; the figures are incomplete"},
        {"transcript",
         "exec \"$K\" 1",
         {{"PC_TRANSCRIPT", "/dev/full"}, {"PC_KEYS", keys}},
         74,
         "PC_TRANSCRIPT=/dev/full: No space left on device; the transcript is incomplete"},
        // An end by a signal keeps its status; what was lost is said all the same.
        {"trace, then ctrl-c",
         "exec \"$K\" 1",
         {{"PC_TRACE", "/dev/full"}, {"PC_KEYS", "a, ctrl-c@300"}},
         130,
         "the trace is incomplete"},
        // The file size limit stops the capture: the signal ends the run.
        {"capture past the file size limit",
         "ulimit -f 8; exec \"$K\" 1",
         {{"PC_CAPTURE", "$D/c.bin"},
          {"PC_COM1", "sim:seed=1,baud=1000000"},
          {"PC_KEYS", "a@9000"}},
         128 + SIGXFSZ,
         "File too large; capture stopped, the file is incomplete"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        for (auto& e : c.env)
            if (e.value && e.value->starts_with("$D")) e.value = dir.path() + e.value->substr(2);
        const auto r = run_case(c, dir);
        EXPECT_TRUE(r.exited && r.exit_code == c.status) << r.describe() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A capture on a disk that fills up, in a small file system of the test's
// own (needs the right to mount one in a private namespace).
TEST(FullDisk, ACaptureThatFillsTheDisk) {
    support::TempDir dir;
    const std::string mnt = dir.file("small");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
    const Case probe{"probe",
                     "exec unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs \"$D/small\"'",
                     {},
                     0,
                     ""};
    if (const auto r = run_case(probe, dir); !(r.exited && r.exit_code == 0))
        GTEST_SKIP() << "no small file system can be mounted here: " << r.err;
    const Case c{
        "capture",
        "exec unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs \"$D/small\" && exec \"$K\" 1'",
        {{"PC_CAPTURE", mnt + "/c.bin"},
         {"PC_COM1", "sim:seed=1,baud=1000000"},
         {"PC_KEYS", "a@1500, esc@1600, esc@1700"}},
        74,
        "PC_CAPTURE=" + mnt +
            "/c.bin: No space left on device; capture stopped, the file is incomplete"};
    const auto r = run_case(c, dir);
    EXPECT_TRUE(r.exited && r.exit_code == 74) << r.describe() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// The message of a scripted run that cannot go on says what is left.
TEST(ScriptedEnd, SaysWhetherKeysAreWaitingUnread) {
    const Case cases[] = {
        {"no key left",
         "exec \"$K\" 1",
         {{"PC_COM1", "silent"}, {"PC_CLOCK", "virtual"}, {"PC_KEYS", ""}},
         86,
         "no scripted key is left"},
        {"keys that are never read",
         "exec \"$K\" 1",
         {{"PC_COM1", "silent"}, {"PC_CLOCK", "virtual"}, {"PC_KEYS", "a b"}},
         86,
         "does not read the 2 key codes waiting"},
    };
    for (const auto& c : cases) check(c);
}

}  // namespace
