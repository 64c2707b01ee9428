// A run that read no data never ends looking like a result: a port the
// program read and no byte came in on ends the run with a status of its own
// (66) and says so (a device that is not there is waited for before the
// program first uses the port); reads that found no new byte are counted
// and said.
#include <gtest/gtest.h>

#include "runs/run_helpers.h"

namespace {

struct Case {
    const char* what;
    const char* binary;
    std::vector<std::string> args;
    std::string com1;  // D is the test's directory
    std::string keys;
    std::vector<support::EnvChange> extra;
    int status;
    std::vector<std::string> says;  // the lines after the port's own, D the directory
};

std::string in_dir(std::string text, const support::TempDir& dir) {
    for (std::size_t at = 0; (at = text.find("D/", at)) != std::string::npos;
         at += dir.path().size())
        text.replace(at, 1, dir.path());
    return text;
}

const std::string kNotData =
    " during the run: what the program computed from this port is not data";

TEST(NoData, ARunThatReadNoByteEndsWith66AndSaysSo) {
    const std::string orvane_keys = "enter, x@wait";
    const Case cases[] = {
        {"orvane on the silent line",
         ORVANE_BIN,
         {"1", "20", "50"},
         "silent",
         orvane_keys,
         {},
         66,
         {"pc: COM1: no byte came in from the silent line" + kNotData}},
        {"orvane on an empty recording",
         ORVANE_BIN,
         {"1", "20", "50"},
         "file:D/empty.bin",
         orvane_keys,
         {},
         66,
         {"pc: COM1: no byte came in from D/empty.bin" + kNotData}},
        {"orvane's trials over before the line's first byte",
         ORVANE_BIN,
         {"1", "20", "50"},
         "script:@100000 0x41",
         orvane_keys,
         {},
         66,
         {"pc: COM1: no byte came in from the scripted line" + kNotData}},
        // No data goes before a file left incomplete: both are said.
        {"no data and the figures left incomplete",
         ORVANE_BIN,
         {"1", "20", "50"},
         "silent",
         orvane_keys,
         {{"PC_STATS", "/dev/full"}},
         66,
         {"pc: PC_STATS=/dev/full: No space left on device; the figures are incomplete",
          "pc: COM1: no byte came in from the silent line" + kNotData}},
        // An end by a signal keeps its status; the summary still says it.
        {"kelvor waiting for a byte that never comes, ended by Ctrl-C",
         KELVOR_BIN,
         {"1"},
         "script:@100000 0x41",
         "ctrl-c@1000",
         {},
         130,
         {"pc: COM1: no byte came in from the scripted line" + kNotData}},
        // A device that is not there is waited for before the program first
        // uses the port: it reads nothing that is not data.
        {"kelvor waiting for a device that never comes, ended by Ctrl-C",
         KELVOR_BIN,
         {"1"},
         "D/nodev",
         "ctrl-c@1000",
         {},
         130,
         {"pc: COM1: waiting for D/nodev: no such device (0.000 s into the run)",
          "pc: serial devices present:"}},
        // A stop in that wait ends a run that ended by itself and had
        // nothing from its port: no data, as on a silent line.
        {"kelvor waiting for a device that never comes, ended by its stop",
         KELVOR_BIN,
         {"1"},
         "D/nodev",
         "esc@wait",
         {{"PC_STOP", "1"}},
         66,
         {"pc: COM1: waiting for D/nodev: no such device (0.000 s into the run)",
          "pc: serial devices present:", "pc: the run ends at its stop (PC_STOP=1)",
          "pc: COM1: no byte came in from D/nodev" + kNotData}},
        {"orvane waiting for a device that never comes, ended by its stop",
         ORVANE_BIN,
         {"1", "20", "50"},
         "D/nodev",
         orvane_keys,
         {{"PC_STOP", "1"}},
         66,
         {"pc: COM1: waiting for D/nodev: no such device (0.000 s into the run)",
          "pc: serial devices present:", "pc: the run ends at its stop (PC_STOP=1)",
          "pc: COM1: no byte came in from D/nodev" + kNotData}},
        // Bytes that came: no word of it, and the program's own status.
        {"orvane on a simulated source, paced",
         ORVANE_BIN,
         {"1", "20", "50"},
         "sim:seed=1",
         orvane_keys,
         {},
         0,
         {"pc: COM1: 1180 characters came while the program was not reading (its delays and key "
          "waits)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        dir.write("empty.bin", "");
        runs::RunSetup setup;
        setup.args = c.args;
        setup.com1 = in_dir(c.com1, dir);
        setup.keys = c.keys;
        setup.extra = c.extra;
        const auto run = runs::run_program(c.binary, setup, dir);
        EXPECT_TRUE(run.result.exited && run.result.exit_code == c.status)
            << run.result.describe() << "\n"
            << run.result.err;
        // Every line but the port's own and the device list's entries.
        std::vector<std::string> said;
        for (const auto& line : runs::lines_with(run.result.err, "pc: "))
            if (line.find("(0x3F8)") == std::string::npos && !line.starts_with("pc:   "))
                said.push_back(line);
        std::vector<std::string> expected;
        for (const auto& line : c.says) expected.push_back(in_dir(line, dir));
        EXPECT_EQ(said, expected) << run.result.err;
    }
}

// Reads of the received byte that found no new one: orvane at pause 0 reads
// faster than a 9600 line brings bytes, the program's own doing. Said, with
// the line's rate, and counted in PC_STATS; the status is the program's.
TEST(NoData, ReadsThatFoundNoNewByteAreCountedAndSaid) {
    struct Reads {
        const char* what;
        std::string pause;
        bool said;
    };
    const Reads cases[] = {
        {"at pause 0", "0", true},
        {"at 2 ms, slower than the line", "2", false},
    };
    for (const Reads& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        runs::RunSetup setup;
        setup.args = {"1", "2000", c.pause};
        setup.com1 = "sim:seed=1";
        setup.keys = "enter, x@wait";
        setup.extra = {{"PC_STATS", dir.file("stats.txt")}};
        setup.parse_trace = false;
        const auto run = runs::run_program(ORVANE_BIN, setup, dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        const std::string stats = support::read_file(dir.file("stats.txt")).value_or("");
        EXPECT_EQ(runs::lines_with(stats, "COM1_receive_reads "),
                  std::vector<std::string>{"COM1_receive_reads 2000"})
            << stats;
        const auto no_new = runs::lines_with(stats, "COM1_receive_reads_no_new ");
        ASSERT_EQ(no_new.size(), 1u) << stats;
        const std::string count = no_new[0].substr(no_new[0].rfind(' ') + 1);
        const auto lines = runs::lines_with(run.result.err, "reads of the received byte");
        if (c.said) {
            EXPECT_GT(std::stoul(count), 1900u)
                << "at pause 0 most reads find the byte read before";
            EXPECT_EQ(lines, std::vector<std::string>{
                                 "pc: COM1: " + count +
                                 " of 2000 reads of the received byte found no new one (the line "
                                 "brings 960 bytes a second)"});
        } else {
            EXPECT_EQ(count, "0");
            EXPECT_TRUE(lines.empty()) << run.result.err;
        }
    }
}

}  // namespace
