// PC_STOP: a run of a given length ends at its time as Escape would end it,
// with every output complete and the status of a run that ended by itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runs/run_helpers.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The figure `name` of a PC_STATS file, or -1.
long long stat_of(const std::string& stats, const std::string& name) {
    std::istringstream in(stats);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name + " ")) return std::stoll(line.substr(name.size() + 1));
    return -1;
}

// On the virtual clock the stop falls on its exact time; what the port
// delivered up to it is in the capture, byte for byte as PC_STATS counts it,
// and the journal says why the run ended.
TEST(Stop, ARunEndsAtItsStopWithEveryOutputComplete) {
    struct Case {
        const char* name;
        const char* binary;
        std::vector<std::string> args;
        std::string keys;
        const char* stop;
        long long end_us;
        int status;  // of a run that ended by itself
        bool real_clock = false;
    };
    const Case cases[] = {
        {"kelvor's histogram", KELVOR_BIN, {"1"}, "esc@wait", "2", 2'000'000, 0},
        {"kelvor's text phase", KELVOR_BIN, {"1"}, "", "0.75", 750'000, 0},
        {"orvane in its trials",
         ORVANE_BIN,
         {"1", "1000", "10"},
         "enter@wait",
         "1.5",
         1'500'000,
         0},
        {"a silent line: no data", KELVOR_BIN, {"1"}, "esc@wait", "1", 1'000'000, 66},
        {"orvane on the real clock",
         ORVANE_BIN,
         {"1", "1000", "10"},
         "enter@wait",
         "1.5",
         1'500'000,
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        runs::RunSetup setup;
        setup.args = c.args;
        setup.keys = c.keys;
        setup.com1 = c.status == 66 ? "silent" : "sim:seed=7";
        const std::string capture = dir.file("bytes.bin"), stats = dir.file("stats.txt"),
                          journal = dir.file("runs.jsonl");
        setup.extra = {{"PC_STOP", c.stop},
                       {"PC_CAPTURE", capture},
                       {"PC_STATS", stats},
                       {"PC_JOURNAL", journal}};
        if (c.real_clock) setup.extra.push_back({"PC_CLOCK", "real"});
        const auto run = runs::run_program(c.binary, setup, dir);
        ASSERT_TRUE(run.result.exited) << run.result.describe() << "\n" << run.result.err;
        EXPECT_EQ(run.result.exit_code, c.status) << run.result.err;
        EXPECT_EQ(runs::lines_with(run.result.err,
                                   "the run ends at its stop (PC_STOP=" + std::string(c.stop) + ")")
                      .size(),
                  1u)
            << run.result.err;
        const auto ends = run.trace.all("end");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(runs::event_text(ends[0]), "end stop");
        // On the real clock the stop comes at the first look after its time:
        // within a trial's pause, or a loaded machine's slice.
        if (c.real_clock) {
            EXPECT_GE(static_cast<long long>(ends[0].time_us), c.end_us);
            EXPECT_LT(static_cast<long long>(ends[0].time_us), c.end_us + 500'000);
        } else {
            EXPECT_EQ(static_cast<long long>(ends[0].time_us), c.end_us);
        }
        const long long received = stat_of(read_file(stats), "COM1_received");
        if (c.status == 0) {
            EXPECT_GT(received, 0);
        }
        EXPECT_EQ(static_cast<long long>(read_file(capture).size()), received);
        const std::string line = read_file(journal);
        EXPECT_NE(line.find("\"ended\":\"stop\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"detail\":\"PC_STOP=" + std::string(c.stop) + "\""),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find("\"status\":" + std::to_string(c.status)), std::string::npos) << line;
    }
}

}  // namespace
