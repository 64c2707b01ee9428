// A device on a user's desk, as the programs meet it on real pseudo-terminals
// (a symlink stands for the device's name): held by another program, not
// there yet, silent for a while; and what the user is told on stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "runs/run_helpers.h"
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
    const auto back = runs::lines_with(run.result.err, " is back");
    ASSERT_EQ(back.size(), 1u) << run.result.err;
    EXPECT_TRUE(
        std::regex_match(back[0], std::regex("pc: COM1: " + runs::regex_escape(path) +
                                             " is back; same settings \\(9600 8N1\\)" +
                                             runs::kMomentPattern + "(; .*: no modem lines.*)?")))
        << back[0];
    EXPECT_EQ(runs::events_of(run.trace, "rx"), (std::vector<std::string>{"COM1 0x41"}));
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

// At exit, a port that saw overruns or breaks says how many and when the
// last was (on a virtual clock: the run time only); one that saw none is quiet.
TEST(DeviceDesk, LineErrorsAreCountedAtExit) {
    struct Case {
        const char* name;
        std::string com1;
        std::string keys;
        std::string says;  // "" for nothing
    };
    const std::vector<Case> cases = {
        {"a break ends the histogram", "script:@350 0xEE @500 0x41 @700 break", "esc@400, esc@900",
         "pc: COM1: 1 break, the last at 0.701 s into the run\n"},
        {"bytes latched while stepping", "script:@350 1 2 3 4 5 @500 0x41", "esc@400, esc@600",
         "pc: COM1: 3 overruns, the last at 0.355 s into the run\n"},
        {"a clean run", "script:@350 0xEE @500 0x41", "esc@400, esc@900", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        runs::RunSetup setup;
        setup.args = {"1"};
        setup.com1 = c.com1;
        setup.keys = c.keys;
        const auto run = runs::run_program(KELVOR_BIN, setup, dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        const std::string port_line = runs::lines_with(run.result.err, "(0x3F8)").at(0) + "\n";
        EXPECT_EQ(run.result.err, port_line + c.says);
    }
}

}  // namespace
