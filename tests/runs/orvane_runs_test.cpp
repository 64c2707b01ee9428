// orvane-runs on journals made by real seeded runs: the runs listed, those
// left out and why, and the combination checked against sums worked out
// here from the runs' own report lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pc/json/json.h"
#include "runs/run_helpers.h"

namespace {

// Holds one run's figures or a sum over runs; the zeros let a sum start from a fresh object.
struct Report {
    long long trials = 0, dev = 0;
};

// The report an orvane run drew, from its trace.
Report report_of(const runs::Run& run) {
    // A function that returns a value can't use ASSERT, so a wrong number of texts is recorded as
    // a failure and an all-zero report returned. The caller's check for trials above 0 then stops
    // the test. From "number of trials : 100" the part after the colon is read, and stoll skips
    // the blank.
    Report r;
    const auto texts = run.trace.outtextxy_texts();
    EXPECT_EQ(texts.size(), 5u);
    if (texts.size() != 5u) return r;
    r.trials = std::stoll(texts[2].substr(texts[2].find(':') + 1));
    r.dev = std::stoll(texts[3].substr(texts[3].find(':') + 1));
    return r;
}

// Six decimals, as orvane-runs prints Z and p, so that the figures can be compared as text: 1
// becomes 1.000000.
std::string fixed(double v) {
    char s[48];
    std::snprintf(s, sizeof s, "%.6f", v);
    return s;
}

TEST(OrvaneRuns, CombinesTheRunsThatCount) {
    support::TempDir dir;
    const std::string journal = dir.file("runs.jsonl");
    // Recordings of a source: random bytes, each file its own.
    std::mt19937 bytes(12345);
    std::vector<std::string> recordings;
    for (int i = 0; i < 4; ++i) {
        std::string data(4000, '\0');
        // The generator's sequence is set by the C++ standard, so the fixed seed gives the same
        // recordings, and the same sums, on each run.
        for (char& b : data) b = char(bytes() & 0xFF);
        recordings.push_back(dir.write("rec" + std::to_string(i) + ".bin", data));
    }
    // counts marks a run that enters the combination by default, simulated one that enters only
    // when asked for. With both false a run stays out either way. note is the end of the run's row
    // in the table.
    struct RunCase {
        const char* binary;
        std::vector<std::string> args;
        std::string com1, keys;
        bool counts, simulated;
        std::string note;
    };
    // The order matters, since rows are checked by position further down. The Escape at 800 ms
    // comes about 700 ms into trials that need 4 s, and the Ctrl-C at 600 ms about 500 ms into
    // trials that need 1.5 s, so both cut their runs short.
    const std::vector<RunCase> cases = {
        {ORVANE_BIN, {"1", "300", "5"}, "file:" + recordings[0], "enter, x@wait", true, false, ""},
        {ORVANE_BIN, {"1", "500", "2"}, "file:" + recordings[1], "enter, x@wait", true, false, ""},
        {ORVANE_BIN, {"1", "200", "5"}, "file:" + recordings[2], "enter, x@wait", true, false, ""},
        {ORVANE_BIN,
         {"1", "400", "10"},
         "file:" + recordings[3],
         "enter@100, esc@800, x@wait",
         false,
         false,
         "ended early (Escape): left out"},
        {ORVANE_BIN,
         {"1", "250", "5"},
         "sim:seed=5",
         "enter, x@wait",
         false,
         true,
         "simulated: left out"},
        {ORVANE_BIN,
         {"1", "350", "5"},
         "sim:seed=6",
         "enter, x@wait",
         false,
         true,
         "simulated: left out"},
        {ORVANE_BIN,
         {"1", "300", "5"},
         "file:" + recordings[0],
         "enter@100, ctrl-c@600",
         false,
         false,
         "no report (signal): left out"},
        {KELVOR_BIN, {"1"}, "sim:seed=1", "esc@400, esc@600", false, true, ""},
    };
    Report counted, with_simulated;
    int counting = 0, counting_with_simulated = 0;
    for (const auto& c : cases) {
        support::TempDir run_dir;
        const auto run = runs::run_program(
            c.binary,
            {.args = c.args, .keys = c.keys, .com1 = c.com1, .extra = {{"PC_JOURNAL", journal}}},
            run_dir);
        ASSERT_TRUE(run.result.exited) << run.result.describe();
        // Only runs that enter one of the sums have their report read. The run ended by Ctrl-C
        // drew none, and kelvor's, though simulated, has no such report.
        if (!c.counts && !c.simulated) continue;
        if (std::string(c.binary) != ORVANE_BIN) continue;
        const Report r = report_of(run);
        ASSERT_GT(r.trials, 0);
        if (c.counts) {
            counted.trials += r.trials;
            counted.dev += r.dev;
            ++counting;
        }
        // Runs that count go into both sums, simulated ones into this sum only: three runs against
        // five.
        with_simulated.trials += r.trials;
        with_simulated.dev += r.dev;
        ++counting_with_simulated;
    }
    // Z is the deviation over the root of the trials, and p the two-sided tail of the normal
    // distribution. For 100 trials and a deviation of 10, Z = 10 / 10 = 1 and p = 0.317311. Zero
    // trials would divide by zero, which the check in the loop rules out.
    const auto z_of = [](const Report& r) { return double(r.dev) / std::sqrt(double(r.trials)); };
    const auto p_of = [](double z) { return std::erfc(std::fabs(z) / std::sqrt(2.0)); };

    const auto table = support::run_process({ORVANE_RUNS_BIN, journal});
    ASSERT_TRUE(table.succeeded()) << table.describe() << table.err;
    EXPECT_EQ(table.err, "");
    std::vector<std::string> lines;
    std::istringstream in(table.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The heading, the seven orvane runs (kelvor's is passed over), a blank line,
    // the combination and what was left out.
    ASSERT_EQ(lines.size(), 11u) << table.out;
    // i goes through the cases and row through the printed lines. row starts at 1, past the
    // heading, and moves on only for an orvane run, so the two stay in step when a case has no
    // line.
    for (std::size_t i = 0, row = 1; i < cases.size(); ++i) {
        if (std::string(cases[i].binary) != ORVANE_BIN) continue;
        SCOPED_TRACE(lines[row]);
        EXPECT_TRUE(std::regex_match(lines[row], std::regex("20[0-9-]+T[0-9:.]+Z  .*")));
        const std::string& source = cases[i].com1;
        EXPECT_NE(lines[row].find(source), std::string::npos);
        if (cases[i].note.empty()) {
            EXPECT_EQ(lines[row].find("left out"), std::string::npos);
        } else {
            EXPECT_TRUE(lines[row].ends_with(cases[i].note));
        }
        ++row;
    }
    char combined[256];
    // Z comes from the summed deviation and the summed trials, not from an average of the runs'
    // own Z values.
    std::snprintf(combined, sizeof combined,
                  "combined: %d runs, %lld trials, deviation %lld, Z = %s, p = %s (two-sided)",
                  counting, counted.trials, counted.dev, fixed(z_of(counted)).c_str(),
                  fixed(p_of(z_of(counted))).c_str());
    EXPECT_EQ(lines[9], combined);
    EXPECT_EQ(lines[10],
              "left out: 1 ended early (an Escape before the report), 1 without a report, 2 "
              "simulated (--include-simulated takes them in)");

    // Simulated runs taken in, as a spreadsheet reads it.
    const auto csv =
        support::run_process({ORVANE_RUNS_BIN, "--csv", "--include-simulated", journal});
    ASSERT_TRUE(csv.succeeded()) << csv.describe() << csv.err;
    std::vector<std::string> rows;
    std::istringstream csv_in(csv.out);
    for (std::string line; std::getline(csv_in, line);) rows.push_back(line);
    // The heading, seven runs and the combination, which is therefore row 8; the CSV has no blank
    // line and no line on what was left out.
    ASSERT_EQ(rows.size(), 9u) << csv.out;
    EXPECT_EQ(rows[0], "when,source,trials,dev,z,counts,note");
    const double z = z_of(with_simulated);
    // The combination keeps to the heading's seven columns: source is empty, counts holds the
    // number of runs taken in, and p goes into the note.
    EXPECT_EQ(rows[8], "combined,," + std::to_string(with_simulated.trials) + "," +
                           std::to_string(with_simulated.dev) + "," + fixed(z) + "," +
                           std::to_string(counting_with_simulated) + ",p=" + fixed(p_of(z)));
    // The option lets in simulated runs alone: the run ended by Escape still says no, while the
    // simulated one now says yes.
    EXPECT_NE(rows[4].find(",no,ended early (Escape)"), std::string::npos) << rows[4];
    EXPECT_NE(rows[5].find("sim:seed=5,250,"), std::string::npos) << rows[5];
    EXPECT_NE(rows[5].find(",yes,"), std::string::npos) << rows[5];
}

// What is no run is named and passed over; the journal from standard input.
TEST(OrvaneRuns, ALineThatIsNoRunIsNamedAndSkipped) {
    // One good run, then a line that is not JSON, then valid JSON that is no object, so that each
    // kind of refusal gets its own message. The good run must still be combined.
    support::RunOptions options;
    options.input =
        "{\"start\":\"2026-12-25T10:00:00.000Z\",\"program\":\"orvane\",\"ports\":[],"
        "\"status\":0,\"keys\":[13,120],\"screen\":[\"number of trials : 100\","
        "\"dev              : 10\",\"Z score          : 1.000000\"]}\n"
        "not json\n"
        "[1,2]\n";
    const auto r = support::run_process({ORVANE_RUNS_BIN}, options);
    ASSERT_TRUE(r.succeeded()) << r.describe() << r.err;
    EXPECT_EQ(
        r.err,
        "orvane-runs: standard input:2: expected a value at character 1; line skipped\n"
        "orvane-runs: standard input:3: not a journal's run (no JSON object); line skipped\n");
    EXPECT_NE(r.out.find("combined: 1 run, 100 trials, deviation 10, Z = 1.000000, p = 0.317311"),
              std::string::npos)
        << r.out;
    // A bad line is skipped and the status stays 0, but a journal that can't be opened ends with
    // status 2.
    const auto missing = support::run_process({ORVANE_RUNS_BIN, "/nonexistent/runs.jsonl"});
    EXPECT_TRUE(missing.exited && missing.exit_code == 2) << missing.describe();
    EXPECT_EQ(missing.err, "orvane-runs: /nonexistent/runs.jsonl: No such file or directory\n");
}

}  // namespace
