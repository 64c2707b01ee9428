// Both programs on a tty line set to 9600 baud but fed as fast as a writer
// can, far faster than kelvor can count: kelvor's histogram ends by the
// overrun, orvane completes its trials and its report on the flood's bytes,
// neither says more than on a quiet line (but that the line follows the
// device), and nothing hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "runs/run_helpers.h"
#include "support/pty.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One value throughout, so that any byte the program reads can be checked;
// bit 2 is set (orvane's step), and it is not 0xFF, which the driver doubles.
constexpr unsigned char kFloodByte = 0xA5;
constexpr const char* kFloodHex = "0xA5";
// The text phase's byte, sent alone before the flood.
constexpr unsigned char kLeadByte = 0xEE;
constexpr const char* kLeadHex = "0xEE";
// 9600 baud 8N1 carries 960 bytes a second.
constexpr double kLineBytesPerSecond = 960;
constexpr auto kLongestFlood = 6s;

struct Flood {
    bool raw = false;
    bool lead_sent = false;
    std::size_t written = 0;
    double seconds = 0;  // from the first write to the last one taken
    std::string error;   // a write that failed before the program ended
};

// Writes kFloodByte into the pty as fast as it takes them, `after` the
// program has set the port up (first the lead byte, if asked), until the
// program has ended or kLongestFlood has passed.
Flood flood_line(const support::Pty& pty, bool lead, std::chrono::milliseconds after,
                 const std::atomic<bool>& ended) {
    Flood flood;
    const int master = pty.master();
    flood.raw = pty.wait_until_raw(5000ms);
    if (!flood.raw) return flood;
    if (lead) {
        // The port drops what came before it was set up, a moment after it
        // turns raw; the program waits longer than this before it reads.
        std::this_thread::sleep_for(200ms);
        flood.lead_sent = write(master, &kLeadByte, 1) == 1;
    }
    const auto start = Clock::now() + after;
    while (Clock::now() < start && !ended) std::this_thread::sleep_for(5ms);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const std::vector<unsigned char> chunk(64 * 1024, kFloodByte);
    const auto first = Clock::now();
    auto last = first;
    while (!ended && Clock::now() - first < kLongestFlood) {
        const ssize_t n = write(master, chunk.data(), chunk.size());
        if (n > 0) {
            flood.written += std::size_t(n);
            last = Clock::now();
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{master, POLLOUT, 0};
            poll(&p, 1, 10);
        } else {
            // The far end closed: the program is ending.
            if (!ended) flood.error = std::strerror(errno);
            break;
        }
    }
    flood.seconds = std::chrono::duration<double>(last - first).count();
    return flood;
}

// The values the program read from the receive register, in order.
std::vector<std::string> received_reads(const support::TraceFile& trace) {
    std::vector<std::string> values;
    for (const auto& e : trace.all("in"))
        if (e.args.size() == 2 && e.args[0] == "0x3F8") values.push_back(e.args[1]);
    return values;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : " ") + s;
    return "[" + out + "]";
}

struct Case {
    const char* name;
    const char* binary;
    std::vector<std::string> args;
    std::string keys;
    bool lead;                        // the text phase shows one byte first
    std::chrono::milliseconds after;  // the flood starts this long after the port is set up
    std::string out;                  // all the program says on stdout
    std::function<void(const runs::Run&)> check;
};

TEST(FloodedTty, FarAboveTheLineRateNeitherProgramHangsOrComplains) {
    const auto kelvor_check = [](const runs::Run& run) {
        EXPECT_EQ(joined(runs::events_of(run.trace, "getch")), "[27]")
            << "the histogram was ended by a key, not by the overrun";
        std::string last_status;
        for (const auto& e : run.trace.all("in"))
            if (e.args.size() == 2 && e.args[0] == "0x3FD") last_status = e.args[1];
        ASSERT_FALSE(last_status.empty()) << "no line status read";
        // Data ready and overrun: what ends the histogram.
        const unsigned long lsr = std::stoul(last_status, nullptr, 16);
        EXPECT_EQ(lsr & 0x03, 0x03u) << "the last line status read was " << last_status
                                     << ", not data ready with an overrun";
        EXPECT_TRUE(run.trace.first("restorecrtmode")) << "the histogram did not leave graphics";
    };
    const auto orvane_check = [](const runs::Run& run) {
        EXPECT_EQ(received_reads(run.trace).size(), 20u)
            << "reads of the receive register, one per trial";
        EXPECT_EQ(joined(runs::events_of(run.trace, "getch")), "[13 120]");
        // Every step on a byte with bit 2 set: the walk swings by one and
        // is back at its start after an even number of trials.
        const auto texts = run.trace.outtextxy_texts();
        for (const char* line :
             {"number of trials : 20", "dev              : 0", "Z score          : 0.000000"})
            EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end())
                << "the report lacks \"" << line << "\"; drawn: " << joined(texts);
        EXPECT_TRUE(run.trace.first("closegraph")) << "the report did not leave graphics";
    };
    const std::vector<Case> cases = {
        // Escape into the histogram after the lead byte; the flood comes a
        // second later. The last Escape only ends a run that never overran.
        {"kelvor, histogram",
         KELVOR_BIN,
         {"1"},
         "esc@1000, esc@20000",
         true,
         2000ms,
         "COM1: 9600,n,8,1\npress escape to exit\n\n238",
         kelvor_check},
        {"orvane, no pause",
         ORVANE_BIN,
         {"1", "20", "0"},
         "enter@1500, x@wait",
         false,
         0ms,
         "",
         orvane_check},
        {"orvane, 100 ms pauses",
         ORVANE_BIN,
         {"1", "20", "100"},
         "enter@1500, x@wait",
         false,
         0ms,
         "",
         orvane_check},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Pty pty;
        ASSERT_TRUE(pty.ok()) << pty.problem();
        support::TempDir dir;
        runs::RunSetup setup;
        setup.args = c.args;
        setup.keys = c.keys;
        setup.com1 = pty.slave();
        // The flood is one value on purpose: the health tests would rightly call it stuck.
        setup.extra = {{"PC_CLOCK", "real"}, {"PC_HEALTH", "off"}};
        setup.timeout_ms = 40'000;

        std::atomic<bool> ended{false};
        Flood flood;
        std::thread writer([&] { flood = flood_line(pty, c.lead, c.after, ended); });
        const auto run = runs::run_program(c.binary, setup, dir);
        ended = true;
        writer.join();

        ASSERT_TRUE(flood.raw) << "the program never set the port up";
        ASSERT_TRUE(flood.lead_sent || !c.lead) << "the lead byte could not be written";
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        ASSERT_TRUE(run.trace_error.empty()) << run.trace_error;
        EXPECT_TRUE(flood.error.empty()) << "the flood stopped early: " << flood.error;
        EXPECT_GT(double(flood.written), 20 * kLineBytesPerSecond * flood.seconds)
            << flood.written << " bytes in " << flood.seconds
            << " s is not far above the line's rate";

        // On stderr only the start-up lines: what backs the port, that a
        // pseudo-terminal has no modem lines for the program's RTS, when the
        // flood lasted long enough to be judged that the line follows a
        // device far faster than its port, and at exit how many overruns the
        // flood caused while the program polled, how many of its characters
        // came while it did not, and how many of orvane's reads found the
        // byte read before, when there were any.
        const std::string start = "pc: COM1 (0x3F8): pseudo-terminal " + pty.slave() +
                                  ", fed by another program\n" + "pc: COM1: " + pty.slave() +
                                  ": no modem lines, DTR and RTS are left as they are\n";
        EXPECT_EQ(run.result.err.substr(0, start.size()), start) << run.result.err;
        const std::string rest =
            run.result.err.substr(std::min(start.size(), run.result.err.size()));
        EXPECT_TRUE(std::regex_match(
            rest,
            std::regex("(pc: COM1: " + pty.slave() +
                       " sends [0-9.]+ [kM]B/s, faster than 9600 baud: following the device\n)?"
                       "(pc: COM1: [1-9][0-9]* overruns? while the program polled the port "
                       "\\((a character|characters) lost\\), the last at "
                       "[0-2][0-9]:[0-5][0-9]:[0-5][0-9], [0-9]+\\.[0-9]{3} s "
                       "into the run\n)?"
                       "(pc: COM1: [1-9][0-9]* characters? came while the program was not "
                       "reading \\(its delays and key waits\\)\n)?"
                       "(pc: COM1: [1-9][0-9]* of [1-9][0-9]* reads of the received byte found "
                       "no new one \\(the line brings [0-9]+ bytes a second\\)\n)?")))
            << "said also: " << rest;
        EXPECT_EQ(run.result.out, c.out);

        // What the line delivered and what the program read are the flood's
        // bytes (after the lead byte, when there is one); the line marks
        // those after lost ones, which the trace shows as "lost".
        std::size_t flood_bytes = 0;
        std::vector<std::string> others;
        for (const auto& e : run.trace.all("rx")) {
            if (e.args.size() >= 2 && e.args[1] == kFloodHex)
                ++flood_bytes;
            else if (others.size() < 5)
                others.push_back(runs::event_text(e));
        }
        EXPECT_GT(flood_bytes, 0u) << "the line delivered no byte of the flood";
        EXPECT_EQ(joined(others), c.lead ? std::string("[rx COM1 ") + kLeadHex + "]" : "[]")
            << "characters the flood did not send (the first few)";
        const auto reads = received_reads(run.trace);
        for (std::size_t i = 0; i < reads.size(); ++i) {
            const std::string expected = c.lead && i == 0 ? kLeadHex : kFloodHex;
            EXPECT_EQ(reads[i], expected) << "read " << i << " of the receive register";
        }

        c.check(run);
    }
}

}  // namespace
