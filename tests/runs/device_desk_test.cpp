// A device on a user's desk, as the programs meet it on real pseudo-terminals
// (a symlink stands for the device's name): held by another program, not
// there yet, silent for a while; and what the user is told on stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pc/json/json.h"
#include "runs/run_helpers.h"
#include "support/device_tree.h"
#include "support/pty.h"

namespace {

using namespace std::chrono_literals;

runs::RunSetup real_time(const std::string& com1, const std::string& keys) {
    runs::RunSetup setup;
    setup.args = {"1"};
    setup.com1 = com1;
    setup.keys = keys;
    setup.extra = {{"PC_CLOCK", "real"}};
    return setup;
}

// Two kelvors on one device: the second is told who holds it and reads
// nothing; the first gets every byte.
TEST(DeviceDesk, ASecondProgramOnAHeldDeviceIsToldAndReadsNothing) {
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    support::TempDir dir_a, dir_b;
    const std::string path = dir_a.file("ttyACM0");
    ASSERT_EQ(symlink(pty.slave().c_str(), path.c_str()), 0);

    runs::Run first;
    std::thread a([&] {
        first = runs::run_program(KELVOR_BIN, real_time(path, "esc@100, ctrl-c@3000"), dir_a);
    });
    ASSERT_TRUE(pty.wait_until_raw(5000ms));
    std::atomic<int> sent{0};
    std::thread device([&] {
        std::this_thread::sleep_for(800ms);  // the second is running by then
        for (int i = 0; i < 100; ++i) {
            if (pty.send(0x30)) ++sent;
            std::this_thread::sleep_for(2ms);
        }
    });
    const auto second =
        runs::run_program(KELVOR_BIN, real_time(path, "esc@100, ctrl-c@1500"), dir_b);
    device.join();
    a.join();

    EXPECT_EQ(sent, 100);
    const auto held = runs::lines_with(second.result.err, "in use by");
    ASSERT_EQ(held.size(), 1u) << second.result.err;
    EXPECT_TRUE(std::regex_match(
        held[0], std::regex("pc: COM1: waiting for " + runs::regex_escape(path) +
                            ": in use by process [0-9]+ \\(kelvor\\)" + runs::kMomentPattern)))
        << held[0];
    EXPECT_TRUE(runs::events_of(second.trace, "rx").empty())
        << "the second program read from the held device";
    EXPECT_EQ(runs::events_of(first.trace, "rx").size(), 100u)
        << "the first program did not get every byte";
    EXPECT_EQ(runs::lines_with(first.result.err, "in use").size(), 0u) << first.result.err;
}

// A plain reader of the device (cat), which takes no lock of any kind, is
// never shared with: the program names it and waits, so every byte sent
// meanwhile is the reader's; once the reader ends, the program takes the
// device and every byte after. The program's stderr is read while it runs,
// so the bytes are sent only once it has looked (however late a loaded
// machine starts it).
TEST(DeviceDesk, APlainReaderOfTheDeviceIsNeverSharedWith) {
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    pty.make_raw_nonblocking();  // the far end raw too: cat gets every byte as it comes
    support::TempDir dir;
    const std::string path = dir.file("ttyACM0");
    ASSERT_EQ(symlink(pty.slave().c_str(), path.c_str()), 0);

    support::RunOptions cat_options;
    cat_options.env = {{"S", pty.slave()}, {"D", dir.path()}};
    cat_options.timeout = 60s;
    support::RunResult cat_result;
    std::thread reader([&] {
        cat_result = support::run_process(
            {"/bin/sh", "-c", "cat \"$S\" >\"$D/cat.out\" & echo $! >\"$D/cat.pid\"; wait $!"},
            cat_options);
    });
    const auto size_of = [&](const std::string& name) {
        return support::read_file(dir.file(name)).value_or("").size();
    };
    const auto wait_until = [](const std::function<bool()>& done) {
        for (const auto end = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms))
            if (done()) return true;
        return false;
    };
    // cat reads: the first byte is in its file.
    EXPECT_TRUE(pty.send(0x11));
    const bool cat_reads = wait_until([&] { return size_of("cat.out") == 1; });

    support::RunOptions options;
    options.env = {{"K", KELVOR_BIN},
                   {"D", dir.path()},
                   {"PC_COM1", path},
                   {"PC_KEYS", "esc@100, ctrl-c@60000"},
                   {"PC_DISPLAY", "headless"},
                   {"PC_CLOCK", "real"},
                   {"PC_TRACE", dir.file("trace.txt")},
                   {"DISPLAY", std::nullopt}};
    options.timeout = 90s;
    support::RunResult run;
    std::thread program([&] {
        run = support::run_process(
            {"/bin/sh", "-c", "\"$K\" 1 2>\"$D/err\" & echo $! >\"$D/pid\"; wait $!"}, options);
    });
    const auto err = [&] { return support::read_file(dir.file("err")).value_or(""); };
    const bool told =
        cat_reads && wait_until([&] { return err().find("in use by") != std::string::npos; });
    std::size_t to_cat = 0;
    if (told) {
        for (int i = 0; i < 200; ++i) {
            if (pty.send(0x30)) ++to_cat;
            std::this_thread::sleep_for(1ms);
        }
    }
    const bool cat_got_all = told && wait_until([&] { return size_of("cat.out") == 1 + to_cat; });
    if (const auto pid = support::read_file(dir.file("cat.pid"))) ::kill(std::stoi(*pid), SIGTERM);
    reader.join();
    const bool taken = cat_reads && pty.wait_until_raw(20000ms);
    std::size_t to_program = 0;
    if (taken) {
        std::this_thread::sleep_for(100ms);
        for (int i = 0; i < 50; ++i) {
            if (pty.send(0x41)) ++to_program;
            std::this_thread::sleep_for(2ms);
        }
        std::this_thread::sleep_for(500ms);
    }
    if (const auto pid = support::read_file(dir.file("pid"))) ::kill(std::stoi(*pid), SIGINT);
    program.join();

    ASSERT_TRUE(cat_reads) << "cat did not read the pseudo-terminal";
    ASSERT_TRUE(told) << "the program did not say the device is in use\n" << err();
    EXPECT_TRUE(cat_got_all) << "cat read " << size_of("cat.out") << " bytes of " << 1 + to_cat;
    EXPECT_EQ(to_cat, 200u);
    const auto held = runs::lines_with(err(), "in use by");
    ASSERT_EQ(held.size(), 1u) << err();
    EXPECT_TRUE(std::regex_match(
        held[0], std::regex("pc: COM1: waiting for " + runs::regex_escape(path) +
                            ": in use by process [0-9]+ \\(cat\\), which takes no lock file" +
                            runs::kMomentPattern)))
        << held[0];
    ASSERT_TRUE(taken) << "the program did not take the device once cat ended\n" << err();
    EXPECT_EQ(runs::lines_with(err(), " is free and opened (9600 8N1)").size(), 1u) << err();
    support::TraceFile trace;
    std::string why;
    if (auto t = support::TraceFile::read(dir.file("trace.txt"), &why)) trace = std::move(*t);
    EXPECT_EQ(runs::events_of(trace, "rx"), std::vector<std::string>(to_program, "COM1 0x41"))
        << why;
    EXPECT_EQ(to_program, 50u);
}

// A user who is not root opens the device again after the program: the
// program's exclusive use (which refuses every open but root's) goes when it
// lets go of the device, though the pseudo-terminal lives on. Two runs, one
// after the other, of an unprivileged user (nobody, when the test runs as
// root): the second takes the device as the first did.
TEST(DeviceDesk, AnUnprivilegedUserHasTheDeviceAgainAfterTheProgram) {
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    support::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string locks = dir.file("locks");
    ASSERT_EQ(::mkdir(locks.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(locks.c_str(), 01777), 0);
    // The program where that user can reach it, wherever the build lies.
    const std::string kelvor = dir.file("kelvor");
    ASSERT_EQ(std::system(("cp '" + std::string(KELVOR_BIN) + "' '" + kelvor + "'").c_str()), 0);
    std::vector<std::string> as_user;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(pty.slave().c_str(), 65534, 65534), 0) << std::strerror(errno);
        as_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    ASSERT_EQ(::chmod(pty.slave().c_str(), 0600), 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("run " + std::to_string(round));
        std::atomic<bool> sent{false};
        std::thread device([&] {
            sent = pty.wait_until_raw(10000ms) && (std::this_thread::sleep_for(100ms), true) &&
                   pty.send(0x41);
        });
        std::vector<std::string> argv = as_user;
        for (const std::string& a : std::vector<std::string>{
                 "env", "PC_COM1=" + pty.slave(), "PC_LOCK_DIR=" + locks, "PC_DISPLAY=headless",
                 "PC_CLOCK=real", "PC_KEYS=esc@100, ctrl-c@2000",
                 "PC_TRACE=" + dir.file("trace" + std::to_string(round)), kelvor, "1"})
            argv.push_back(a);
        support::RunOptions options;
        options.env = {{"DISPLAY", std::nullopt}, {"PC_COM2", std::nullopt}};
        options.timeout = 60s;
        const auto r = support::run_process(argv, options);
        device.join();
        EXPECT_TRUE(r.exited && r.exit_code == 130) << r.describe() << "\n" << r.err;
        EXPECT_TRUE(sent) << "the program did not take the device\n" << r.err;
        EXPECT_EQ(runs::lines_with(r.err, "in use").size(), 0u) << r.err;
        support::TraceFile trace;
        std::string why;
        if (auto t = support::TraceFile::read(dir.file("trace" + std::to_string(round)), &why))
            trace = std::move(*t);
        EXPECT_EQ(runs::events_of(trace, "rx"), (std::vector<std::string>{"COM1 0x41"})) << why;
    }
}

// A program killed with the device in exclusive use (SIGKILL: no way out
// runs) leaves it so, and nobody has it open: the next open, not root's,
// is refused as busy. That is said as what it may be, not only as another
// program's use.
TEST(DeviceDesk, ExclusiveUseLeftByAKilledProgramIsSaidAsSuch) {
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    support::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string kelvor = dir.file("kelvor");
    ASSERT_EQ(std::system(("cp '" + std::string(KELVOR_BIN) + "' '" + kelvor + "'").c_str()), 0);
    std::vector<std::string> argv;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(pty.slave().c_str(), 65534, 65534), 0) << std::strerror(errno);
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    {  // as the killed program left it
        const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0) << std::strerror(errno);
        ::close(fd);
    }
    for (const std::string& a :
         std::vector<std::string>{"env", "PC_COM1=" + pty.slave(), "PC_DISPLAY=headless",
                                  "PC_CLOCK=real", "PC_WAIT=0", "PC_KEYS=esc@100", kelvor, "1"})
        argv.push_back(a);
    support::RunOptions options;
    options.env = {{"DISPLAY", std::nullopt}, {"PC_COM2", std::nullopt}};
    options.timeout = 60s;
    const auto r = support::run_process(argv, options);
    EXPECT_TRUE(r.exited && r.exit_code == 69) << r.describe() << "\n" << r.err;
    const auto busy = runs::lines_with(r.err, pty.slave() + ": in use by");
    ASSERT_EQ(busy.size(), 1u) << r.err;
    EXPECT_NE(busy[0].find(pty.slave() +
                           ": in use by another program, or left in exclusive use by one that "
                           "was killed (no process this user may see has it open)"),
              std::string::npos)
        << busy[0];
}

// A device missing at start is waited for, said once, and taken with the
// port's settings when it appears; its bytes reach the program.
TEST(DeviceDesk, ADeviceMissingAtStartIsTakenWhenItAppears) {
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    support::TempDir dir;
    const std::string path = dir.file("ttyACM0");
    std::atomic<bool> raw{false}, sent{false};
    std::thread device([&] {
        std::this_thread::sleep_for(700ms);
        if (symlink(pty.slave().c_str(), path.c_str()) != 0) return;
        raw = pty.wait_until_raw(3000ms);
        std::this_thread::sleep_for(100ms);
        sent = raw && pty.send(0x41);
    });
    const auto run = runs::run_program(KELVOR_BIN, real_time(path, "esc@100, ctrl-c@2500"), dir);
    device.join();

    ASSERT_TRUE(raw) << "the device that appeared was not set up\n" << run.result.err;
    EXPECT_TRUE(sent);
    const auto waiting = runs::lines_with(run.result.err, "waiting for");
    ASSERT_EQ(waiting.size(), 1u) << run.result.err;
    EXPECT_TRUE(std::regex_match(waiting[0],
                                 std::regex("pc: COM1: waiting for " + runs::regex_escape(path) +
                                            ": no such device" + runs::kMomentPattern)))
        << waiting[0];
    EXPECT_EQ(runs::lines_with(run.result.err, "serial devices present").size(), 1u)
        << run.result.err;
    // The program never had it: it is not "back", it is there.
    EXPECT_EQ(runs::lines_with(run.result.err, " is back").size(), 0u) << run.result.err;
    const auto there = runs::lines_with(run.result.err, " is there and opened");
    ASSERT_EQ(there.size(), 1u) << run.result.err;
    EXPECT_TRUE(std::regex_match(
        there[0], std::regex("pc: COM1: " + runs::regex_escape(path) +
                             " is there and opened \\(9600 8N1\\): pseudo-terminal " +
                             runs::regex_escape(path) + ", fed by another program" +
                             runs::kMomentPattern + "(; .*: no modem lines.*)?")))
        << there[0];
    EXPECT_EQ(runs::events_of(run.trace, "rx"), (std::vector<std::string>{"COM1 0x41"}));
}

// What backs the port is said as far as it is known, and a pseudo-terminal
// or a path not opened yet is never called hardware: the port's first line
// says what the path is, or that it is not there (or held) yet, and the
// program waits for it before it first uses the port (no read finds it
// away); when the device opens, what it is.
TEST(DeviceDesk, WhatBacksThePortIsSaidAsFarAsItIsKnown) {
    enum class At { there, missing, held, ptmx };
    struct Case {
        const char* name;
        At at_start;
        std::string port_line;  // after "pc: COM1 (0x3F8): "; % is the path
        int status;
    };
    const Case cases[] = {
        {"a pseudo-terminal", At::there, "pseudo-terminal %, fed by another program", 130},
        {"a path not there yet", At::missing, "device path %, not there yet", 130},
        {"a device held by another program", At::held, "device path %, held by another program",
         130},
        {"a new pseudo-terminal's master", At::ptmx,
         "pseudo-terminal master %: a new pseudo-terminal that no program feeds, not hardware",
         130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Pty pty;
        ASSERT_TRUE(pty.ok()) << pty.problem();
        support::TempDir dir;
        const std::string path = c.at_start == At::ptmx ? "/dev/ptmx" : dir.file("ttyACM0");
        if (c.at_start == At::there || c.at_start == At::held) {
            ASSERT_EQ(symlink(pty.slave().c_str(), path.c_str()), 0);
        }
        int holder = -1;
        if (c.at_start == At::held) {
            holder = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        std::atomic<bool> sent{false};
        std::thread device([&] {
            if (c.at_start == At::ptmx) return;
            std::this_thread::sleep_for(700ms);
            if (c.at_start == At::missing && symlink(pty.slave().c_str(), path.c_str()) != 0)
                return;
            if (c.at_start == At::held) ::close(holder);
            if (!pty.wait_until_raw(3000ms)) return;
            std::this_thread::sleep_for(100ms);
            sent = pty.send(0x41);
        });
        const auto run =
            runs::run_program(KELVOR_BIN, real_time(path, "esc@100, ctrl-c@2500"), dir);
        device.join();
        const auto with_path = [&](std::string text) {
            for (std::size_t at = 0; (at = text.find('%', at)) != std::string::npos;
                 at += path.size())
                text.replace(at, 1, path);
            return text;
        };
        EXPECT_TRUE(run.result.exited && run.result.exit_code == c.status)
            << run.result.describe() << "\n"
            << run.result.err;
        EXPECT_EQ(runs::lines_with(run.result.err, "(0x3F8)"),
                  std::vector<std::string>{"pc: COM1 (0x3F8): " + with_path(c.port_line)});
        EXPECT_EQ(runs::lines_with(run.result.err, "hardware").size(),
                  c.at_start == At::ptmx ? 1u : 0u)
            << run.result.err;
        EXPECT_TRUE(runs::lines_with(run.result.err, "the program reads the port").empty())
            << run.result.err;
        if (c.at_start == At::missing || c.at_start == At::held) {
            const auto opened = runs::lines_with(run.result.err, " and opened (9600 8N1): ");
            ASSERT_EQ(opened.size(), 1u) << run.result.err;
            EXPECT_NE(opened[0].find(" and opened (9600 8N1): pseudo-terminal " + path +
                                     ", fed by another program"),
                      std::string::npos)
                << opened[0];
        }
        if (c.at_start == At::ptmx) {
            EXPECT_EQ(runs::lines_with(run.result.err,
                                       "no byte came in from /dev/ptmx during the "
                                       "run: what the program computed from this "
                                       "port is not data")
                          .size(),
                      1u)
                << run.result.err;
        } else {
            EXPECT_TRUE(sent) << run.result.err;
            EXPECT_EQ(runs::events_of(run.trace, "rx"), (std::vector<std::string>{"COM1 0x41"}));
        }
    }
}

// A device that is there but sends nothing for 5 s is said to be so, once;
// and once more when it sends again.
TEST(DeviceDesk, ASilentDeviceIsSaidToBeSilentOnceAndAgainWhenItSends) {
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    support::TempDir dir;
    std::atomic<bool> sent{false};
    std::thread device([&] {
        if (!pty.wait_until_raw(5000ms)) return;
        std::this_thread::sleep_for(6500ms);
        sent = pty.send(0x41);
    });
    const auto run =
        runs::run_program(KELVOR_BIN, real_time(pty.slave(), "esc@100, ctrl-c@7500"), dir);
    device.join();

    ASSERT_TRUE(sent);
    const auto silent = runs::lines_with(run.result.err, "no byte for");
    ASSERT_EQ(silent.size(), 1u) << run.result.err;
    EXPECT_TRUE(std::regex_match(
        silent[0], std::regex(R"(pc: COM1: no byte for 5 s; is the source powered and sending\?)" +
                              std::string(runs::kMomentPattern))))
        << silent[0];
    const auto again = runs::lines_with(run.result.err, "bytes again");
    ASSERT_EQ(again.size(), 1u) << run.result.err;
    EXPECT_TRUE(std::regex_match(
        again[0], std::regex(R"(pc: COM1: bytes again, after [6-7]\.[0-9] s without)" +
                             std::string(runs::kMomentPattern))))
        << again[0];
    EXPECT_LT(run.result.err.find("no byte for"), run.result.err.find("bytes again"));
}

// The exit summary speaks of faults: breaks, and overruns that arose while
// the program polled the port, with when the last was (on a virtual clock:
// the run time only). Characters that came while the program was not
// reading (its settling delay, a wait for a key) are lost by its own design,
// as on the PC: said as such, and counted apart in PC_STATS. A clean run is
// quiet.
TEST(DeviceDesk, TheExitSummarySpeaksOfFaults) {
    struct Case {
        const char* name;
        std::string com1;
        std::string keys;
        std::string cost;    // the virtual cost of a call (a slow pass overruns)
        std::string says;    // "" for nothing
        std::string counts;  // COM1_overruns, _not_reading, _polling
    };
    const std::string not_reading =
        " came while the program was not reading (its delays and key waits)";
    const std::vector<Case> cases = {
        {"a break ends the histogram", "script:@350 0xEE @500 0x41 @700 break", "esc@400, esc@900",
         "1000", "pc: COM1: 1 break, the last at 0.701 s into the run\n", "0 0 0"},
        {"bytes latched while stepping", "script:@350 1 2 3 4 5 @500 0x41", "esc@400, esc@600",
         "1000", "pc: COM1: 3 characters" + not_reading + "\n", "3 3 0"},
        {"a simulated source during the settling delay", "sim:seed=1", "a, esc, esc+300", "1000",
         "pc: COM1: 287 characters" + not_reading + "\n", "287 287 0"},
        // A pass of four calls takes 2.8 ms: the second of three back-to-back
        // bytes is overrun by the third while the loop polls.
        {"a slow pass in the histogram", "script:@350 0xEE @500 0x41 0x42 0x43", "esc@400, esc@900",
         "700000",
         "pc: COM1: 1 overrun while the program polled the port (a character lost), the last at "
         "0.503 s into the run\n",
         "1 0 1"},
        {"both at once", "script:@350 1 2 3 @500 0x41 0x42 0x43", "esc@400, esc@900", "700000",
         "pc: COM1: 1 overrun while the program polled the port (a character lost), the last at "
         "0.503 s into the run\npc: COM1: 1 character" +
             not_reading + "\n",
         "2 1 1"},
        {"a clean run", "script:@350 0xEE @500 0x41", "esc@400, esc@900", "1000", "", "0 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        runs::RunSetup setup;
        setup.args = {"1"};
        setup.com1 = c.com1;
        setup.keys = c.keys;
        setup.extra = {{"PC_CLOCK", "virtual:cost=" + c.cost}, {"PC_STATS", dir.file("stats.txt")}};
        const auto run = runs::run_program(KELVOR_BIN, setup, dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        const std::string port_line = runs::lines_with(run.result.err, "(0x3F8)").at(0) + "\n";
        EXPECT_EQ(run.result.err, port_line + c.says);
        const std::string stats = support::read_file(dir.file("stats.txt")).value_or("");
        std::string counts;
        for (const char* name :
             {"COM1_overruns ", "COM1_overruns_not_reading ", "COM1_overruns_polling "}) {
            const auto line = runs::lines_with(stats, name);
            counts += (counts.empty() ? "" : " ") +
                      (line.size() == 1 ? line[0].substr(std::string(name).size()) : "?");
        }
        EXPECT_EQ(counts, c.counts) << stats;
    }
}

}  // namespace

namespace {

// The seconds a "gave up waiting ... after N s" line says were waited.
double waited_seconds(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"( after ([0-9]+\.[0-9]) s \()"))) return -1;
    return std::stod(m[1]);
}

// A device missing or held when orvane starts is waited for before its
// first access to the port (the UART's programming), so that no trial reads
// a device that is not there; given up after PC_WAIT with 69 and said,
// before any access.
TEST(DeviceDesk, OrvaneWaitsForItsDeviceBeforeItsFirstAccess) {
    enum class At { missing, held };
    struct Case {
        const char* name;
        At at_start;
        std::optional<std::string> wait;  // PC_WAIT
        int status;
        std::string gave_up;  // a pattern of the line, % for the path
    };
    const Case cases[] = {
        {"missing, then plugged in", At::missing, std::nullopt, 0, ""},
        {"held, then let go", At::held, std::nullopt, 0, ""},
        {"missing for longer than PC_WAIT", At::missing, "1", 69,
         "pc: COM1: gave up waiting for % after 1\\.[0-9] s \\(PC_WAIT=1\\): no such device"},
        {"held for longer than PC_WAIT", At::held, "1", 69,
         "pc: COM1: gave up waiting for % after 1\\.[0-9] s \\(PC_WAIT=1\\): in use by process "
         "[0-9]+ \\(run_tests\\)"},
    };
    constexpr int kTrials = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Pty pty;
        ASSERT_TRUE(pty.ok()) << pty.problem();
        support::TempDir dir;
        const std::string path = dir.file("ttyUSB0");
        int holder = -1;
        if (c.at_start == At::held) {
            ASSERT_EQ(symlink(pty.slave().c_str(), path.c_str()), 0);
            holder = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        std::atomic<bool> raw{false}, stop{false};
        std::thread device([&] {
            if (c.status != 0) return;
            std::this_thread::sleep_for(1500ms);
            if (c.at_start == At::missing && symlink(pty.slave().c_str(), path.c_str()) != 0)
                return;
            if (c.at_start == At::held) ::close(std::exchange(holder, -1));
            raw = pty.wait_until_raw(5000ms);
            // A random byte every 5 ms, two for each trial's pause of 10 ms.
            std::mt19937 random(7);
            while (raw && !stop && pty.send(std::uint8_t(random())))
                std::this_thread::sleep_for(5ms);
        });
        const std::string journal = dir.file("runs.jsonl");
        runs::RunSetup setup;
        setup.args = {"1", std::to_string(kTrials), "10"};
        setup.com1 = path;
        setup.keys = "enter@200, x@wait";
        setup.extra = {{"PC_CLOCK", "real"}, {"PC_JOURNAL", journal}};
        if (c.wait) setup.extra.push_back({"PC_WAIT", *c.wait});
        const auto run = runs::orvane(setup, dir);
        stop = true;
        device.join();
        if (holder >= 0) ::close(holder);

        ASSERT_TRUE(run.result.exited && run.result.exit_code == c.status)
            << run.result.describe() << "\n"
            << run.result.err;
        ASSERT_EQ(run.trace_error, "");
        std::optional<std::size_t> first_access;
        for (std::size_t i = 0; i < run.trace.size() && !first_access; ++i)
            if (run.trace[i].event == "in" || run.trace[i].event == "out") first_access = i;
        const auto line = pc::json::parse(support::read_file(journal).value_or(""));
        ASSERT_TRUE(line) << line.why();
        if (c.status != 0) {
            std::string says = c.gave_up;
            says.replace(says.find('%'), 1, runs::regex_escape(path));
            const auto gave_up = runs::lines_with(run.result.err, "gave up waiting");
            ASSERT_EQ(gave_up.size(), 1u) << run.result.err;
            EXPECT_TRUE(std::regex_match(gave_up[0], std::regex(says))) << gave_up[0];
            EXPECT_FALSE(first_access)
                << "the port was used: " << runs::event_text(run.trace[*first_access]);
            EXPECT_EQ(line->get("ended")->string(), "device not available");
            continue;
        }
        ASSERT_TRUE(raw) << run.result.err;
        // The first access came once the device was there, 1.5 s in.
        ASSERT_TRUE(first_access);
        std::optional<std::size_t> opened;
        for (std::size_t i = 0; i < run.trace.size() && !opened; ++i)
            if (run.trace[i].event == "problem" && run.trace[i].args.size() == 2 &&
                run.trace[i].args[1].find(" and opened ") != std::string::npos)
                opened = i;
        ASSERT_TRUE(opened) << run.result.err;
        EXPECT_LT(*opened, *first_access);
        EXPECT_GE(run.trace[*first_access].time_us, 1.4e6);
        EXPECT_EQ(runs::lines_with(run.result.err, "the program reads the port").size(), 0u)
            << run.result.err;
        const pc::json::Value& port = line->get("ports")->items().at(0);
        EXPECT_EQ(port.get("receive_reads")->number(), kTrials);
        EXPECT_GT(port.get("received")->number(), kTrials);
        ASSERT_TRUE(port.get("lost")) << "no \"lost\" in the journal";
        EXPECT_EQ(port.get("lost")->number(), 0);
    }
}

// auto with no USB serial device present waits for one to be plugged in, as
// a missing device is waited for, for both programs; PC_WAIT gives up.
TEST(DeviceDesk, AutoWithNoDeviceWaitsForOneToBePluggedIn) {
    struct Case {
        const char* name;
        const char* binary;
        std::vector<std::string> args;
        std::string keys;
        std::optional<std::string> wait;
        int status;
    };
    const std::vector<Case> cases = {
        {"kelvor", KELVOR_BIN, {"1"}, "esc@100, ctrl-c@3000", std::nullopt, 130},
        {"orvane", ORVANE_BIN, {"1", "50", "10"}, "enter@200, x@wait", std::nullopt, 0},
        {"kelvor, PC_WAIT=1", KELVOR_BIN, {"1"}, "esc@100, ctrl-c@3000", "1", 69},
        {"orvane, PC_WAIT=1", ORVANE_BIN, {"1", "50", "10"}, "enter@200, x@wait", "1", 69},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Pty pty;
        ASSERT_TRUE(pty.ok()) << pty.problem();
        support::DeviceTree tree;
        tree.dir("dev");
        support::TempDir dir;
        std::atomic<bool> raw{false}, stop{false};
        std::thread device([&] {
            if (c.status == 69) return;
            std::this_thread::sleep_for(1200ms);
            // Plugged in: its node, then what the kernel says of it.
            if (symlink(pty.slave().c_str(), tree.dev("ttyACM0").c_str()) != 0) return;
            tree.usb_device("usb1/1-2", "2e8a", "000a", "Source");
            tree.tty("ttyACM0", "usb1/1-2/1-2:1.0", "usb/drivers/cdc_acm");
            raw = pty.wait_until_raw(5000ms);
            std::this_thread::sleep_for(100ms);
            std::mt19937 random(8);
            while (raw && !stop && pty.send(std::uint8_t(random())))
                std::this_thread::sleep_for(5ms);
        });
        runs::RunSetup setup;
        setup.args = c.args;
        setup.com1 = "auto";
        setup.keys = c.keys;
        setup.extra = {{"PC_CLOCK", "real"}, {"PC_DEVICE_ROOT", tree.root()}};
        if (c.wait) setup.extra.push_back({"PC_WAIT", *c.wait});
        const auto run = runs::run_program(c.binary, setup, dir);
        stop = true;
        device.join();

        ASSERT_TRUE(run.result.exited && run.result.exit_code == c.status)
            << run.result.describe() << "\n"
            << run.result.err;
        const auto waiting = runs::lines_with(run.result.err, "a USB serial device (auto)");
        if (c.status == 69) {
            ASSERT_EQ(waiting.size(), 2u) << run.result.err;
            EXPECT_TRUE(std::regex_match(
                waiting[0],
                std::regex("pc: COM1: waiting for a USB serial device \\(auto\\): none is "
                           "present" +
                           std::string(runs::kMomentPattern))))
                << waiting[0];
            EXPECT_TRUE(std::regex_match(
                waiting[1],
                std::regex("pc: COM1: gave up waiting for a USB serial device \\(auto\\) "
                           "after 1\\.[0-9] s \\(PC_WAIT=1\\): none was plugged in")))
                << waiting[1];
            EXPECT_TRUE(run.trace.all("in").empty());
            EXPECT_TRUE(run.trace.all("rx").empty());
            continue;
        }
        ASSERT_TRUE(raw) << run.result.err;
        ASSERT_EQ(waiting.size(), 1u) << run.result.err;
        EXPECT_TRUE(std::regex_match(
            waiting[0], std::regex("pc: COM1: waiting for a USB serial device \\(auto\\): none is "
                                   "present" +
                                   std::string(runs::kMomentPattern))))
            << waiting[0];
        EXPECT_EQ(runs::lines_with(run.result.err, "(0x3F8)"),
                  std::vector<std::string>{"pc: COM1 (0x3F8): " +
                                           run.trace.all("port").at(0).args.at(1)});
        EXPECT_FALSE(run.trace.all("rx").empty()) << run.result.err;
    }
}

}  // namespace

// PC_WAIT: a device that is missing, held or lost is waited for as long as
// it says (0: not at all), then the run ends with 69 and a line saying what
// was waited for; one that comes in time is taken as always. Keys far ahead
// end a run that waits on (130), so a wait that does not end shows.
TEST(DeviceDesk, AWaitOfLimitedLengthEndsTheRunWith69) {
    enum class Device { missing, held, held_plainly, lost, appears };
    struct Case {
        const char* name;
        const char* binary;
        std::vector<std::string> args;
        Device device;
        std::string wait;     // PC_WAIT
        int status;           // 69, or 130 for a run the keys end
        std::string end;      // the last line on stderr (a regex, PATH for the path)
        double at_least = 0;  // seconds waited, as the line says
    };
    const std::vector<Case> cases = {
        {"missing, not waited for",
         KELVOR_BIN,
         {"1"},
         Device::missing,
         "0",
         69,
         "pc: COM1: PATH not waited for \\(PC_WAIT=0\\)"},
        {"missing, orvane waits 1 s",
         ORVANE_BIN,
         {"1", "10", "10"},
         Device::missing,
         "1",
         69,
         "pc: COM1: gave up waiting for PATH after [0-9.]+ s \\(PC_WAIT=1\\): no such device",
         1.0},
        {"held by another process",
         KELVOR_BIN,
         {"1"},
         Device::held,
         "0.5",
         69,
         "pc: COM1: gave up waiting for PATH after [0-9.]+ s \\(PC_WAIT=0.5\\): in use by "
         "process [0-9]+ \\(run_tests\\)",
         0.5},
        {"open in another process that takes no lock",
         KELVOR_BIN,
         {"1"},
         Device::held_plainly,
         "0.5",
         69,
         "pc: COM1: gave up waiting for PATH after [0-9.]+ s \\(PC_WAIT=0.5\\): in use by "
         "process [0-9]+ \\(run_tests\\), which takes no lock file",
         0.5},
        {"lost during the run",
         KELVOR_BIN,
         {"1"},
         Device::lost,
         "0.5",
         69,
         "pc: COM1: gave up waiting for PATH after [0-9.]+ s \\(PC_WAIT=0.5\\): device lost "
         "\\(.*\\)",
         0.5},
        {"appears in time", KELVOR_BIN, {"1"}, Device::appears, "30", 130, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::Pty pty;
        ASSERT_TRUE(pty.ok()) << pty.problem();
        support::TempDir dir;
        const std::string path = dir.file("ttyACM0");
        if (c.device != Device::missing && c.device != Device::appears) {
            ASSERT_EQ(symlink(pty.slave().c_str(), path.c_str()), 0);
        }
        int holder = -1;
        if (c.device == Device::held || c.device == Device::held_plainly) {
            holder = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(holder, 0) << std::strerror(errno);
        }
        if (c.device == Device::held) {
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
        }
        std::atomic<bool> played{true};
        std::thread device([&] {
            if (c.device == Device::lost) {
                played = pty.wait_until_raw(5000ms) && pty.send(0x41);
                std::this_thread::sleep_for(300ms);
                pty.unplug();
            } else if (c.device == Device::appears) {
                std::this_thread::sleep_for(500ms);
                played = symlink(pty.slave().c_str(), path.c_str()) == 0 &&
                         pty.wait_until_raw(5000ms) && pty.send(0x41);
            }
        });
        auto setup = real_time(path, "esc@100, ctrl-c@3000");
        if (std::string(c.binary) == ORVANE_BIN) setup.keys = "enter@3000, x@wait";
        setup.args = c.args;
        setup.extra.push_back({"PC_WAIT", c.wait});
        const auto run = runs::run_program(c.binary, setup, dir);
        device.join();
        if (holder >= 0) ::close(holder);

        EXPECT_TRUE(played) << "the device was not played";
        ASSERT_TRUE(run.result.exited) << run.result.describe();
        EXPECT_EQ(run.result.exit_code, c.status) << run.result.err;
        if (c.status != 69) {
            EXPECT_EQ(runs::lines_with(run.result.err, "gave up").size(), 0u) << run.result.err;
            EXPECT_EQ(runs::events_of(run.trace, "rx"), (std::vector<std::string>{"COM1 0x41"}));
            continue;
        }
        std::string last = run.result.err;
        if (!last.empty() && last.back() == '\n') last.pop_back();
        last = last.substr(last.rfind('\n') + 1);
        std::string end = c.end;
        end.replace(end.find("PATH"), 4, runs::regex_escape(path));
        EXPECT_TRUE(std::regex_match(last, std::regex(end))) << last;
        if (c.at_least > 0) {
            EXPECT_GE(waited_seconds(last) + 0.05, c.at_least) << last;
        } else {
            // Not waited for: nothing says it is.
            EXPECT_EQ(runs::lines_with(run.result.err, "waiting for").size(), 0u) << run.result.err;
        }
        EXPECT_EQ(run.trace.all("end").size(), 1u);
    }
}

// A device path as the program's first argument, the habit of serial tools:
// the port the argument gives (COM2: any argument but 1) reads from that
// device and says so, unless PC_COM2 names a source of its own; the program
// is otherwise the same.
TEST(DeviceDesk, ADevicePathAsTheArgumentFeedsComTwoFromThatDevice) {
    struct Case {
        const char* name;
        const char* binary;
        std::vector<std::string> more_args;  // after the device path
        std::string keys;
        const char* com2;  // PC_COM2; empty: not set
        bool read_from_device;
    };
    const Case cases[] = {
        {"kelvor /dev/...", KELVOR_BIN, {}, "esc@wait, ctrl-c@2500", "", true},
        {"orvane /dev/... 3 10", ORVANE_BIN, {"3", "10"}, "enter@300, x@2500", "", true},
        {"kelvor /dev/... with PC_COM2 set", KELVOR_BIN, {}, "ctrl-c@1500", "silent", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Pty pty;
        ASSERT_TRUE(pty.ok()) << pty.problem();
        support::TempDir dir;
        runs::RunSetup setup = real_time("silent", c.keys);
        setup.args = {pty.slave()};
        setup.args.insert(setup.args.end(), c.more_args.begin(), c.more_args.end());
        setup.com2 = c.com2;
        std::atomic<bool> raw{false};
        std::thread device([&] {
            raw = pty.wait_until_raw(c.read_from_device ? 5000ms : 1000ms);
            for (int i = 0; raw && i < 20; ++i) {
                pty.send(0x41);
                std::this_thread::sleep_for(20ms);
            }
        });
        const auto run = runs::run_program(c.binary, setup, dir);
        device.join();
        pty.unplug();

        const auto said = runs::lines_with(run.result.err, "the argument");
        ASSERT_EQ(said.size(), 1u) << run.result.err;
        const auto rx = runs::events_of(run.trace, "rx");
        if (c.read_from_device) {
            EXPECT_EQ(said[0], "pc: COM2 reads from " + pty.slave() +
                                   ", the device the argument names (as PC_COM2=" + pty.slave() +
                                   " would)");
            ASSERT_TRUE(raw) << "the device was not set up\n" << run.result.err;
            ASSERT_FALSE(rx.empty()) << run.result.err;
            EXPECT_EQ(rx[0], "COM2 0x41");
        } else {
            EXPECT_EQ(said[0], "pc: the argument " + pty.slave() +
                                   " names a device, but PC_COM2=silent is set: COM2 reads "
                                   "from that");
            EXPECT_FALSE(raw) << "the device was opened though PC_COM2 names another source";
            EXPECT_TRUE(rx.empty());
        }
    }
}
