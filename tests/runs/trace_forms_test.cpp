// The trace's compact form through the real binaries: it reads as the exact
// one, event for event, and it counts what PC_STATS counts.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "runs/run_helpers.h"
#include "support/pty.h"

namespace {

using namespace std::chrono_literals;

// A figure of PC_STATS by its name, "(none)" when it is not there.
std::string figure_of(const std::string& figures, const std::string& name) {
    const auto lines = runs::lines_with(figures, name + " ");
    return lines.empty() ? std::string("(none)") : lines[0].substr(name.size() + 1);
}

std::uintmax_t size_of(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// In virtual time a run is exactly repeatable: run in each form, the
// compact trace, expanded, is the exact one, every event with its
// arguments, and every time a folded line keeps (a run's first and last).
TEST(TraceForms, ACompactTraceExpandsToTheExactOne) {
    struct Case {
        const char* what;
        const char* binary;
        runs::RunSetup setup;
        bool folds;  // whether the run polls an idle line
    };
    const Case cases[] = {
        {"kelvor's bytes and histogram on a line with pauses",
         KELVOR_BIN,
         {.args = {"1"},
          .keys = "a@400, b@600, esc@800, space@3000, esc@6000",
          .com1 = "script:@350 0xEE @550 0x11 @700 0x22 @1000 0x01 0x02 0x03 @2000 0x10 0x20 "
                  "0x20 @5000 0xFF"},
         true},
        {"orvane's paced trials (nothing to fold)",
         ORVANE_BIN,
         {.args = {"1", "200", "2"}, .keys = "enter@500, x@100000", .com1 = "sim:seed=3"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One folder, so that the two runs name the same files in their traces.
        support::TempDir dir;
        runs::RunSetup exact_setup = c.setup, compact_setup = c.setup;
        exact_setup.extra = {{"PC_TRACE_FORM", "exact"}};
        compact_setup.extra = {{"PC_TRACE_FORM", "compact"}};
        const auto exact = runs::run_program(c.binary, exact_setup, dir);
        const auto exact_size = size_of(dir.file("trace.txt"));
        const auto compact = runs::run_program(c.binary, compact_setup, dir);
        const auto compact_size = size_of(dir.file("trace.txt"));
        ASSERT_TRUE(exact.result.succeeded()) << exact.result.describe() << exact.result.err;
        ASSERT_TRUE(compact.result.succeeded()) << compact.result.describe() << compact.result.err;
        ASSERT_TRUE(exact.trace_error.empty()) << exact.trace_error;
        ASSERT_TRUE(compact.trace_error.empty()) << compact.trace_error;
        EXPECT_EQ(compact.result.out, exact.result.out);

        ASSERT_EQ(compact.trace.size(), exact.trace.size());
        bool folded = false;
        for (std::size_t i = 0; i < exact.trace.size(); ++i) {
            const auto& e = exact.trace[i];
            const auto& k = compact.trace[i];
            ASSERT_EQ(runs::event_text(k), runs::event_text(e))
                << "event " << i << ", line " << k.line << " of the compact trace";
            if (k.time_kept) {
                ASSERT_DOUBLE_EQ(k.time_us, e.time_us)
                    << "event " << i << ": " << runs::event_text(e);
            } else {
                folded = true;
                ASSERT_LE(k.time_us, e.time_us) << "event " << i << ": " << runs::event_text(e);
            }
        }
        EXPECT_EQ(folded, c.folds);

        std::cout << c.what << ": exact trace " << exact_size << " bytes, compact " << compact_size
                  << " bytes, " << exact.trace.size() << " events\n";
        if (c.folds) {
            EXPECT_LT(compact_size, exact_size);
        } else {
            EXPECT_EQ(compact_size, exact_size);
        }
    }
}

// A real pseudo-terminal on the real clock, a device at 44 kB/s in USB-sized
// writes with idle stretches before and after: the compact trace counts the
// characters delivered and the program's reads of the received byte as
// PC_STATS does, and every byte reached the histogram with no overrun.
TEST(TraceForms, ACompactTraceOfATtyCountsWhatTheStatsCount) {
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    support::TempDir dir;
    const std::string stats = dir.file("stats.txt");
    runs::RunSetup setup;
    setup.args = {"1"};
    setup.com1 = pty.slave();
    setup.keys = "esc@1000, esc@7000";
    // The device counts, it is no random source: its health is not tested.
    setup.extra = {{"PC_CLOCK", "real"},
                   {"PC_TRACE_FORM", "compact"},
                   {"PC_STATS", stats},
                   {"PC_HEALTH", "off"}};
    setup.parse_trace = false;
    setup.timeout_ms = 60'000;
    constexpr int kWrites = 1400;  // 64 bytes every 1.45 ms: 2 s
    bool raw = false;
    std::thread device([&] {
        raw = pty.wait_until_raw(5000ms);
        if (!raw) return;
        pty.send(0xEE);  // the text phase's byte
        std::this_thread::sleep_for(2000ms);
        auto next = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> block(64);
        for (int w = 0; w < kWrites; ++w) {
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::uint8_t(w * 64 + int(i));
            std::this_thread::sleep_until(next);
            next += 1455us;
            pty.send_all(block);
        }
    });
    const auto run = runs::kelvor(setup, dir);
    device.join();
    pty.unplug();
    ASSERT_TRUE(raw) << "the program never set the port raw";
    ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;

    std::string error;
    const auto trace =
        support::TraceFile::read(dir.file("trace.txt"), &error, support::Folded::keep);
    ASSERT_TRUE(trace) << error;
    std::uint64_t receive_reads = 0, status_reads = 0, folded_lines = 0;
    for (const auto& e : trace->all("in")) {
        if (e.args[0] == "0x3F8") receive_reads += e.count;
        if (e.args[0] == "0x3FD") status_reads += e.count;
        if (e.count > 1) ++folded_lines;
    }
    const auto figures = support::read_file(stats).value_or("");
    auto figure = [&](const std::string& name) { return figure_of(figures, name); };
    EXPECT_EQ(figure("COM1_overruns"), "0");
    EXPECT_EQ(std::to_string(trace->all("rx").size()), figure("COM1_received"));
    EXPECT_EQ(std::to_string(receive_reads), figure("COM1_receive_reads"));
    // The text phase's byte, then each of the stream's in the histogram.
    EXPECT_EQ(trace->all("putpixel").size(), std::size_t(kWrites) * 64);
    EXPECT_GT(folded_lines, 0u) << "the idle line's polls were not folded";
    std::cout << "compact trace of a 44 kB/s tty, 7 s: " << size_of(dir.file("trace.txt"))
              << " bytes, " << trace->size() << " lines for " << status_reads << " status reads ("
              << folded_lines << " folded lines)\n";
}

// This thread, and what it starts, on one processor beside a process that
// never stops using it: the host hands the processor out to the two in
// slices of milliseconds, over and over, as a busy desktop does. Undone,
// and the neighbour ended by its PID, when it goes.
class BusyNeighbour {
public:
    BusyNeighbour() {
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        int cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &saved_)) ++cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        pinned_ = true;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
    }
    ~BusyNeighbour() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    BusyNeighbour(const BusyNeighbour&) = delete;
    BusyNeighbour& operator=(const BusyNeighbour&) = delete;
    bool ok() const { return pinned_ && pid_ > 0; }

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
    pid_t pid_ = -1;
};

// How a traced histogram run ended, read from the end of its trace.
struct HistogramEnd {
    bool escaped = false;  // by its Escape ("getch 27" before leaving graphics)
    int status_reads = 0;  // since graphics opened, folded lines by their count
    std::string last_status;
};

HistogramEnd how_it_ended(const std::string& path) {
    HistogramEnd end;
    std::ifstream in(path);
    std::string line, previous;
    bool graphics = false;
    while (std::getline(in, line)) {
        if (line.find(" graphics on ") != std::string::npos) graphics = true;
        if (graphics && line.find(" in 0x3FD ") != std::string::npos) {
            const auto fold = line.find(" x", line.find(" in 0x3FD ") + 14);
            end.status_reads += fold == std::string::npos ? 1 : std::stoi(line.substr(fold + 2));
            end.last_status = line;
        }
        if (line.ends_with(" restorecrtmode") && line.find(" text mode") == std::string::npos)
            end.escaped = previous.ends_with(" getch 27");
        previous = line;
    }
    return end;
}

// A simulated line at a million baud, kelvor's histogram traced in each
// form, the program on a processor that the host hands to a busy neighbour
// half the time: neither the trace's own time nor the host's slices cost a
// character that the program would have read in time, so the run goes on
// to its Escape. The one overrun its own code can meet is at the histogram's
// entry: it reads the status twice (once to clear it) before it reads the
// byte held since it drew the frame, and a character landing between the two
// ends it, on a PC as here; that end, and only that, is let pass.
TEST(TraceForms, ATracedMegabaudLineOnABusyHostRunsToItsEnd) {
    for (const char* form : {"exact", "compact"}) {
        SCOPED_TRACE(form);
        support::TempDir dir;
        const std::string stats = dir.file("stats.txt");
        runs::RunSetup setup;
        setup.args = {"1"};
        setup.com1 = "sim:seed=1,baud=1000000";
        setup.keys = "esc@300, esc@3300";
        setup.extra = {{"PC_CLOCK", "real"}, {"PC_TRACE_FORM", form}, {"PC_STATS", stats}};
        setup.parse_trace = false;
        runs::Run run;
        {
            BusyNeighbour neighbour;
            ASSERT_TRUE(neighbour.ok()) << "could not share a processor with a busy process";
            run = runs::kelvor(setup, dir);
        }
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        const auto figures = support::read_file(stats).value_or("");
        auto figure = [&](const std::string& name) { return figure_of(figures, name); };
        const HistogramEnd end = how_it_ended(dir.file("trace.txt"));
        std::cout << form << ": " << figure("COM1_received") << " characters, "
                  << figure("COM1_forgiven_ms") << " ms forgiven, largest gap "
                  << figure("COM1_largest_gap_ms") << " ms, " << end.status_reads
                  << " status reads in the histogram\n";
        // kelvor ends on any overrun its histogram sees: one that runs to its
        // Escape lost nothing while it polled. Else only the entry's: the
        // status read after the one that cleared it.
        if (!end.escaped) {
            EXPECT_EQ(end.status_reads, 2) << "ended on an overrun at " << end.last_status;
            continue;
        }
        EXPECT_GT(std::stoll("0" + figure("COM1_received")), 20'000);
    }
}

}  // namespace
