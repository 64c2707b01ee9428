// kelvor fed across the network: a raw TCP stream from socat, and an RFC
// 2217 server over a pseudo-terminal (tests/support/servers), each dropped
// and restored during the run; a connection refused and a host unknown.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runs/run_helpers.h"
#include "support/ci_skips.h"
#include "support/pty.h"
#include "support/server_process.h"
#include "support/test_seed.h"

namespace {

using namespace std::chrono_literals;
using support::ServerProcess;

// Debian's python3-serial lives with Debian's own interpreter, whatever
// python3 comes first in PATH.
constexpr const char* kPython = "/usr/bin/python3";

// Keeps the low eight bits of each draw, so any value from 0x00 to 0xFF can turn up in the data.
// The generator is taken by reference and moves on with each call: two calls give different
// strings, and the same seed gives the same ones as long as the calls keep their order.
std::string random_bytes(std::size_t n, std::mt19937& random) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = char(random() & 0xFF);
    return bytes;
}

// Returns void because ASSERT_NE leaves the function with a plain return. A failed open therefore
// ends this helper only, and the calling test runs on with the failure recorded.
void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// kelvor on COM1 from `com1`, on the real clock, headless, its capture and
// journal in `dir`: a byte stepped, then the histogram until `keys` end it.
runs::Run run_kelvor(const std::string& com1, const std::string& keys, const support::TempDir& dir,
                     std::vector<support::EnvChange> extra = {}) {
    runs::RunSetup setup;
    setup.args = {"1"};
    setup.com1 = com1;
    setup.keys = keys;
    // The tests that come through here judge the run by its messages, journal and capture, so the
    // trace is left unparsed.
    setup.parse_trace = false;
    // Twice the latest Escape the callers script (20 s), so a run that ends by its keys is not cut
    // off first.
    setup.timeout_ms = 40'000;
    setup.extra = {{"PC_CLOCK", "real"},
                   {"PC_CAPTURE", dir.file("capture.bin")},
                   {"PC_JOURNAL", dir.file("journal.jsonl")}};
    // Added after the three fixed settings. `extra` is this function's own copy, so its entries
    // can be moved out.
    for (auto& e : extra) setup.extra.push_back(std::move(e));
    return runs::run_program(KELVOR_BIN, setup, dir);
}

// Waits until `log` has `line` at least `count` times, up to 10 s.
bool wait_for_line(const std::string& log, const std::string& line, int count = 1) {
    // 1000 rounds with a 10 ms sleep make the 10 s; the time spent reading the log comes on top.
    for (int i = 0; i < 1000; ++i) {
        // The log is read afresh in each round, and one that can't be read counts as empty, so a
        // wait may begin before the server has created it.
        const std::string text = support::read_file(log).value_or("");
        int seen = 0;
        // Only whole lines count: the match must end at a newline and begin the text or follow
        // one. "sent 600" is thus not found in "sent 6000", nor "connected" in a longer line that
        // ends with that word.
        for (std::size_t at = text.find(line + "\n"); at != text.npos;
             at = text.find(line + "\n", at + 1))
            if (at == 0 || text[at - 1] == '\n') ++seen;
        if (seen >= count) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Two socat processes serve one file each, one after the other on the same port. The run must
// report the loss and the return, and its capture must be the two files joined with nothing
// missing, repeated or out of order.
TEST(NetSource, ARawStreamFromSocatIsReadWholeAndAgainAfterTheServerLeaves) {
    if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << support::missing_tool("socat");
    support::TempDir dir;
    std::mt19937 random(support::test_seed());
    const std::string first = random_bytes(1200, random);
    const std::string second = random_bytes(1200, random);
    write_file(dir.file("first.bin"), first);
    write_file(dir.file("second.bin"), second);
    const std::uint16_t port = support::unused_tcp_port();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // Both servers get the same port, since the program goes back to the address it was given.
    // reuseaddr lets the second one bind although the first one's closed connection may still
    // linger in the system. An empty string returned means the server started.
    const auto serve = [&](ServerProcess& server, const std::string& file) {
        return server.start({"socat", "-u", "OPEN:" + dir.file(file),
                             "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr"},
                            dir.file("socat.txt"));
    };
    ServerProcess one, two;
    ASSERT_EQ(serve(one, "first.bin"), "");
    ASSERT_TRUE(support::wait_until_listening(port, 5000ms));

    // socat sends its file and leaves; a second one comes up a moment later.
    std::atomic<bool> left{false}, second_up{false}, done{false};
    // A plain string shared with the thread: the main thread reads it only after the join, which
    // orders the two accesses.
    std::string second_error;
    std::thread servers([&] {
        // The second server can only bind once the first has gone, so its end is awaited. The 300
        // ms after it leave a gap in which nothing listens on the port.
        left = one.wait_until_ended(10'000ms);
        std::this_thread::sleep_for(300ms);
        if (left) second_error = serve(two, "second.bin");
        second_up = left && second_error.empty() && support::wait_until_listening(port, 5000ms);
        while (!done) std::this_thread::sleep_for(10ms);  // the server ends with this thread
    });
    // 2400 bytes at 9600 baud: 2.5 s after the first.
    const runs::Run run = run_kelvor("tcp:" + address, "esc@300, esc@6000", dir);
    // Must come before the join: the thread loops until it sees this flag, and the join would
    // otherwise never return.
    done = true;
    servers.join();
    // Asserted only after the join. An ASSERT returns from the test, and destroying a thread that
    // is still joinable would terminate the whole test program.
    ASSERT_TRUE(left && second_up) << second_error;

    EXPECT_EQ(run.result.exit_code, 0) << run.result.describe() << run.result.err;
    const std::string& err = run.result.err;
    EXPECT_NE(err.find("COM1 (0x3F8): network source " + address + " (raw TCP), not simulated"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(address + ": connection lost (closed by the server); silent until it is "
                                 "back"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(address + " is back: connected again"), std::string::npos) << err;
    // Every byte of both, in order: what came before the drop is all there.
    EXPECT_TRUE(support::read_file(dir.file("capture.bin")) == first + second)
        << "capture of " << support::read_file(dir.file("capture.bin")).value_or("").size()
        << " bytes, the server sent " << first.size() + second.size();
    // A missing journal becomes an empty text, which fails the searches below with an ordinary
    // message.
    const std::string journal = support::read_file(dir.file("journal.jsonl")).value_or("");
    EXPECT_NE(journal.find(R"("source":{"kind":"tcp","simulated":false,"text":"network source )" +
                           address),
              std::string::npos)
        << journal;
    EXPECT_NE(journal.find(R"("address":")" + address + R"(")"), std::string::npos) << journal;
    // 1200 + 1200 bytes; the comma after the number keeps 24000 from matching. The byte shown in
    // the text phase is the first of these, not an extra one.
    EXPECT_NE(journal.find(R"("received":2400,)"), std::string::npos) << journal;
    // Each server left once it had sent its file: two connections lost.
    EXPECT_NE(journal.find(R"("lost":2,)"), std::string::npos) << journal;
    EXPECT_NE(err.find("COM1: " + address + " was lost 2 times during the run"), std::string::npos)
        << err;
}

// A source that does not listen yet when orvane starts is waited for before
// the program first uses the port: no trial reads a source not connected.
TEST(NetSource, OrvaneWaitsForASourceThatIsNotListeningYet) {
    if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << support::missing_tool("socat");
    support::TempDir dir;
    std::mt19937 random(support::test_seed());
    write_file(dir.file("bytes.bin"), random_bytes(3000, random));
    const std::uint16_t port = support::unused_tcp_port();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ServerProcess server;
    // Not empty at the outset, so the check for "" below passes only once start() has returned
    // without an error.
    std::string server_error = "not started";
    std::atomic<bool> done{false};
    std::thread later([&] {
        // Holds the server back so that the first attempts to connect are refused, which the
        // "waiting for" message below depends on.
        std::this_thread::sleep_for(1200ms);
        server_error =
            server.start({"socat", "-u", "OPEN:" + dir.file("bytes.bin"),
                          "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr"},
                         dir.file("socat.txt"));
        while (!done) std::this_thread::sleep_for(10ms);  // the server ends with this thread
    });
    // Built by hand and not through run_kelvor: this run is orvane's, and its trace has to be
    // parsed for the port accesses examined below.
    runs::RunSetup setup;
    setup.args = {"1", "50", "10"};
    setup.com1 = "tcp:" + address;
    setup.keys = "enter@200, x@wait";
    setup.timeout_ms = 40'000;
    setup.extra = {{"PC_CLOCK", "real"}, {"PC_JOURNAL", dir.file("journal.jsonl")}};
    const runs::Run run = runs::orvane(setup, dir);
    done = true;
    later.join();
    ASSERT_EQ(server_error, "");
    ASSERT_EQ(run.result.exit_code, 0) << run.result.describe() << run.result.err;
    EXPECT_NE(run.result.err.find("COM1: waiting for " + address +
                                  ": connection refused (nothing listens there)"),
              std::string::npos)
        << run.result.err;
    // Filled by the first "in" or "out" event and left alone by later ones; it stays empty if the
    // port was never touched, which the assertion after the loop catches.
    std::optional<double> first_access;
    for (const auto& e : run.trace.events())
        if (!first_access && (e.event == "in" || e.event == "out")) first_access = e.time_us;
    ASSERT_TRUE(first_access);
    // In microseconds: 1.1 s against the server's start at 1.2 s. The thread's delay begins before
    // the program is launched, so on the trace's clock the server appears somewhat earlier than
    // 1.2 s, and the 0.1 s allows for that.
    EXPECT_GE(*first_access, 1.1e6);
    const std::string journal = support::read_file(dir.file("journal.jsonl")).value_or("");
    EXPECT_NE(journal.find(R"("receive_reads":50,)"), std::string::npos) << journal;
    // This search must find nothing, which an empty journal would satisfy too; the one before it
    // has to find its text and so rules that case out.
    EXPECT_EQ(journal.find(R"("received":0,)"), std::string::npos) << journal;
}

// What the server logged after its `n`th client came (1 = the first).
std::string log_of_client(const std::string& log, int n) {
    std::size_t at = 0;
    // Steps from one "connected" to the next, n times. With "connected, rts 1, dropped, connected,
    // rts 1" as the log's lines, n = 1 gives the first three and n = 2 the last two.
    for (int i = 0; i < n && at != std::string::npos; ++i)
        at = log.find("connected\n", i == 0 ? 0 : at + 1);
    // Fewer than `n` clients came: the empty result makes the caller's searches fail.
    if (at == std::string::npos) return {};
    const std::size_t next = log.find("connected\n", at + 1);
    return log.substr(at, next == std::string::npos ? std::string::npos : next - at);
}

// The remote thread plays the far device and steers the server by signals: 600 bytes, a drop, 400
// more bytes, then a break. It moves on only when the server's log shows the step before as done,
// so the order does not hang on timing.
TEST(NetSource, Rfc2217SetsTheRemotePortBringsItsBreakAndSurvivesADrop) {
    // The interpreter may be there without the module, so the import itself is tried; the || skips
    // that attempt when there is no interpreter to run.
    if (access(kPython, X_OK) != 0 ||
        !support::run_process({kPython, "-c", "import serial.rfc2217"}).succeeded())
        GTEST_SKIP() << support::missing_tool("python3-serial");
    support::TempDir dir;
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    const std::string log = dir.file("server.txt");
    const std::string script = std::string(TEST_SOURCE_DIR) + "/support/servers/rfc2217_server.py";
    ServerProcess server;
    ASSERT_EQ(server.start({kPython, script, pty.slave(), dir.file("port"), log},
                           dir.file("server-output.txt")),
              "");
    std::string port;
    // The server reports its port number through a file, polled here for up to 10 s.
    for (int i = 0; i < 1000 && port.empty(); ++i) {
        port = support::read_file(dir.file("port")).value_or("");
        if (port.empty()) std::this_thread::sleep_for(10ms);
    }
    // Also guards the pop_back below, which is undefined on an empty string.
    ASSERT_FALSE(port.empty()) << support::read_file(dir.file("server-output.txt")).value_or("");
    port.pop_back();  // its newline
    const std::string address = "127.0.0.1:" + port;

    std::mt19937 random(support::test_seed());
    const std::string before = random_bytes(600, random);
    const std::string after = random_bytes(400, random);
    // One flag for each stage. A failed stage makes the thread return early, leaving the later
    // flags false, and the assertion after the join then fails with the server's log.
    std::atomic<bool> set_up{false}, sent_before{false}, dropped{false}, set_up_again{false},
        sent_after{false};
    // Written by the thread and read after the join. Left at 0 if the settings can't be read,
    // which does not equal B9600.
    speed_t speed = 0;
    std::thread remote([&] {
        // The program set the remote port (kelvor: 9600 8N1, RTS on, DTR off).
        set_up = wait_for_line(log, "format 9600 8 N 1") && wait_for_line(log, "rts 1");
        if (!set_up) return;
        termios t{};
        if (tcgetattr(pty.master(), &t) == 0) speed = cfgetispeed(&t);
        const auto send = [&](const std::string& bytes) {
            return pty.send_all(std::vector<std::uint8_t>(bytes.begin(), bytes.end())) ==
                   bytes.size();
        };
        // The server's log must show all 600 bytes as sent before the connection is dropped, so
        // the drop falls between the two blocks and not inside the first.
        sent_before = send(before) && wait_for_line(log, "sent " + std::to_string(before.size()));
        if (!sent_before) return;
        server.signal(SIGUSR2);
        dropped = wait_for_line(log, "dropped");
        // Sent straight after the drop, without waiting for the program to be back: these bytes
        // may reach the pseudo-terminal while no client is connected, and must still arrive.
        if (!dropped || !send(after)) return;
        // The log keeps the first connection's lines, so a second occurrence is awaited; a count
        // of 1 would be met at once.
        set_up_again = wait_for_line(log, "connected", 2) && wait_for_line(log, "rts 1", 2);
        // The server's count runs on across connections: 600 + 400, so "sent 1000".
        sent_after = wait_for_line(log, "sent " + std::to_string(before.size() + after.size()));
        std::this_thread::sleep_for(1500ms);  // 1000 bytes at 9600 baud are out by then
        server.signal(SIGUSR1);               // a break, which ends the histogram
    });
    // The Escape at 20 s is only a fallback that ends the run if the break never comes.
    const runs::Run run = run_kelvor("rfc2217:" + address, "esc@300, esc@20000", dir);
    remote.join();
    const std::string server_log = support::read_file(log).value_or("");
    ASSERT_TRUE(set_up && sent_before && dropped && set_up_again && sent_after)
        << server_log << run.result.err;

    // The rate reached the pseudo-terminal's own settings, and DTR and RTS
    // the remote port, on both connections.
    EXPECT_EQ(speed, speed_t(B9600));
    // Both connections are checked, because the settings have to be made again after the drop.
    for (const int client : {1, 2}) {
        const std::string part = log_of_client(server_log, client);
        EXPECT_NE(part.find("format 9600 8 N 1\n"), std::string::npos) << client << "\n" << part;
        EXPECT_NE(part.find("dtr 0\n"), std::string::npos) << client << "\n" << part;
        EXPECT_NE(part.find("rts 1\n"), std::string::npos) << client << "\n" << part;
    }
    // The break came back as one and ended the histogram.
    EXPECT_EQ(run.result.exit_code, 0) << run.result.describe() << run.result.err;
    const std::string journal = support::read_file(dir.file("journal.jsonl")).value_or("");
    EXPECT_NE(journal.find(R"("breaks":1,)"), std::string::npos) << journal;
    // Tells the break from the fallback Escape, since the exit code alone would not show which of
    // them ended the run.
    EXPECT_NE(journal.find(R"("ended":"break")"), std::string::npos) << journal;
    EXPECT_NE(journal.find(R"({"kind":"rfc2217","simulated":false,"text":"network source )" +
                           address + " (RFC 2217, remote port 9600 8N1), not simulated"),
              std::string::npos)
        << journal;
    EXPECT_NE(journal.find(R"("address":")" + address + R"(")"), std::string::npos) << journal;
    // Every byte the server sent, before and after the drop (0xFF among them).
    EXPECT_TRUE(support::read_file(dir.file("capture.bin")) == before + after)
        << "capture of " << support::read_file(dir.file("capture.bin")).value_or("").size()
        << " bytes, the server sent " << before.size() + after.size();
    const std::string& err = run.result.err;
    EXPECT_NE(err.find(address + ": connection lost (closed by the server)"), std::string::npos)
        << err;
    EXPECT_NE(err.find(address + " is back: connected again; the remote port set to 9600 8N1"),
              std::string::npos)
        << err;
}

TEST(NetSource, ARefusedConnectionAndAnUnknownHostAreSaidAndWaitedFor) {
    // `setting` is what COM1 is given, `address` the part of it that the messages name, and `why`
    // the start of the reason they state.
    struct Case {
        std::string setting;
        std::string address;
        std::string why;
    };
    const std::string port = std::to_string(support::unused_tcp_port());
    // The .invalid domain is reserved and never resolves. Its reason stops at the opening bracket,
    // so the detail that follows it is not compared.
    const std::vector<Case> cases = {
        {"tcp:127.0.0.1:" + port, "127.0.0.1:" + port,
         "connection refused (nothing listens there)"},
        {"rfc2217:no-such-host.invalid:2217", "no-such-host.invalid:2217", "unknown host ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        support::TempDir dir;
        // With PC_WAIT at 1 the run must give up long before the Escape at 20 s, with status 69
        // and not the 0 of a normal end.
        const runs::Run run = run_kelvor(c.setting, "esc@300, esc@20000", dir, {{"PC_WAIT", "1"}});
        const std::string& err = run.result.err;
        EXPECT_EQ(run.result.exit_code, 69) << run.result.describe() << err;
        EXPECT_NE(err.find("COM1: waiting for " + c.address + ": " + c.why), std::string::npos)
            << err;
        // The text stops at the decimal point, so any wait from 1.0 up to just under 2 seconds
        // matches.
        EXPECT_NE(err.find("COM1: gave up waiting for " + c.address + " after 1."),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("(PC_WAIT=1): " + c.why), std::string::npos) << err;
    }
}

}  // namespace
