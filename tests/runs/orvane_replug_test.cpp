// orvane on a real pseudo-terminal whose device is unplugged during the
// trials and plugged in again later: the run goes on to its report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc/json/json.h"
#include "runs/run_helpers.h"
#include "support/pty.h"

namespace {

using namespace std::chrono_literals;

using support::Pty;

TEST(OrvaneReplug, UnpluggedDuringTheTrialsAndBackLaterTheRunCompletes) {
    constexpr int kTrials = 400;  // 10 ms apart: four seconds from Enter at 500 ms
    support::TempDir dir;
    const std::string path = dir.file("ttyUSB0");
    Pty first;
    ASSERT_TRUE(first.ok()) << first.problem();
    ASSERT_EQ(symlink(first.slave().c_str(), path.c_str()), 0) << std::strerror(errno);

    runs::RunSetup setup;
    setup.args = {"1", std::to_string(kTrials), "10"};
    setup.com1 = path;
    setup.keys = "enter@500, x@wait";
    const std::string journal = dir.file("runs.jsonl");
    setup.extra = {{"PC_CLOCK", "real"}, {"PC_JOURNAL", journal}};

    std::atomic<bool> raw_first{false}, raw_again{false}, sent_first{false}, sent_again{false};
    Pty second;
    ASSERT_TRUE(second.ok()) << second.problem();
    std::thread device([&] {
        raw_first = first.wait_until_raw(5000ms);
        if (!raw_first) return;
        std::this_thread::sleep_for(1000ms);  // into the trials
        sent_first = first.send(0xA5);
        std::this_thread::sleep_for(300ms);
        first.unplug();
        unlink(path.c_str());
        std::this_thread::sleep_for(1000ms);
        if (symlink(second.slave().c_str(), path.c_str()) != 0) return;
        raw_again = second.wait_until_raw(2000ms);
        if (!raw_again) return;
        std::this_thread::sleep_for(100ms);
        sent_again = second.send(0x5A);
    });
    auto run = runs::run_program(ORVANE_BIN, setup, dir);
    device.join();

    ASSERT_TRUE(raw_first) << "the program never set the port raw\n" << run.result.err;
    EXPECT_TRUE(sent_first);
    EXPECT_TRUE(raw_again) << "the replugged device was not set raw\n" << run.result.err;
    EXPECT_TRUE(sent_again);
    ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
    ASSERT_EQ(run.trace_error, "");

    // Each said once, with the wall-clock time and the run time.
    const auto lost = runs::lines_with(run.result.err, "device lost");
    const auto back = runs::lines_with(run.result.err, " is back");
    const std::string moment = runs::kMomentPattern;
    ASSERT_EQ(lost.size(), 1u) << run.result.err;
    EXPECT_TRUE(std::regex_match(
        lost[0],
        std::regex("pc: COM1: " + runs::regex_escape(path) +
                   R"(: device lost \(Input/output error\); silent until it comes back)" + moment)))
        << lost[0];
    ASSERT_EQ(back.size(), 1u) << run.result.err;
    EXPECT_TRUE(
        std::regex_match(back[0], std::regex("pc: COM1: " + runs::regex_escape(path) +
                                             R"( is back; same settings \(9600 8N1\))" + moment)))
        << back[0];

    // Every trial read the port and drew its circle, lost device or not.
    const auto enter = run.trace.first("getch");
    ASSERT_TRUE(enter);
    int reads = 0, circles = 0;
    std::optional<std::size_t> report;
    for (std::size_t i = *enter + 1; i < run.trace.size() && !report; ++i) {
        const auto& e = run.trace[i];
        if (e.event == "in" && !e.args.empty() && e.args[0] == "0x3F8") ++reads;
        if (e.event == "circle") ++circles;
        if (e.event == "settextjustify") report = i;
    }
    ASSERT_TRUE(report) << "no report";
    EXPECT_EQ(reads, kTrials);
    EXPECT_EQ(circles, kTrials);
    EXPECT_EQ(run.trace.outtextxy_texts().at(2), "number of trials : " + std::to_string(kTrials));

    // The loss and the return came during the trials, and each device's byte
    // arrived while it was there.
    std::vector<support::TraceEvent> problems;
    for (const auto& e : run.trace.all("problem"))
        if (e.args.size() == 2 && (e.args[1].find("device lost") != std::string::npos ||
                                   e.args[1].find(" is back") != std::string::npos))
            problems.push_back(e);
    ASSERT_EQ(problems.size(), 2u);
    const double report_at = run.trace[*report].time_us;
    EXPECT_LT(problems[0].time_us, problems[1].time_us);
    EXPECT_LT(problems[1].time_us, report_at) << "back only after the trials";
    std::vector<std::pair<double, std::string>> received;
    for (const auto& e : run.trace.all("rx")) received.emplace_back(e.time_us, e.args.at(1));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].second, "0xA5");
    EXPECT_LT(received[0].first, problems[0].time_us);
    EXPECT_EQ(received[1].second, "0x5A");
    EXPECT_GT(received[1].first, problems[1].time_us);
    EXPECT_LT(received[1].first, report_at);

    // The run is flagged: the loss counted in the journal beside the reads
    // that found no new byte (counted here from the trace: a read of the
    // received byte is new only once after a character came), and said at
    // the end.
    std::uint64_t reads_all = 0, reads_no_new = 0;
    bool fresh = false;
    for (const auto& e : run.trace.events()) {
        if (e.event == "rx") fresh = true;
        if (e.event != "in" || e.args.empty() || e.args[0] != "0x3F8") continue;
        ++reads_all;
        if (!std::exchange(fresh, false)) ++reads_no_new;
    }
    const auto line = pc::json::parse(support::read_file(journal).value_or(""));
    ASSERT_TRUE(line) << line.why();
    const pc::json::Value& port = line->get("ports")->items().at(0);
    ASSERT_TRUE(port.get("lost")) << "no \"lost\" in the journal";
    EXPECT_EQ(port.get("lost")->number(), 1);
    EXPECT_EQ(port.get("receive_reads")->number(), double(reads_all));
    EXPECT_EQ(port.get("receive_reads_no_new")->number(), double(reads_no_new));
    EXPECT_EQ(reads_no_new, std::uint64_t(kTrials) - 2);
    EXPECT_EQ(runs::lines_with(run.result.err, "was lost"),
              std::vector<std::string>{"pc: COM1: " + path +
                                       " was lost 1 time during the run: what the program read "
                                       "while it was away is not data"})
        << run.result.err;
}

}  // namespace
