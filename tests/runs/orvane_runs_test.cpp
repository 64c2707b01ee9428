// orvane-runs on journals made by real seeded runs and crafted lines: the
// runs listed, those left out and why, each option taking its kind back in,
// and the combination checked against sums worked out here from the runs'
// own report lines; huge figures summed exactly; journals that cannot be
// read.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pc/json/json.h"
#include "runs/run_helpers.h"

namespace {

// Zeros stand for no report, which the tests' sums leave as they are.
struct Report {
    long long trials = 0, dev = 0;
};

// The report an orvane run drew, from its trace.
Report report_of(const runs::Run& run) {
    Report r;
    const auto texts = run.trace.outtextxy_texts();
    EXPECT_EQ(texts.size(), 5u);
    // EXPECT_EQ notes the failure but goes on, so this return is what keeps the indexing below
    // inside the vector.
    if (texts.size() != 5u) return r;
    r.trials = std::stoll(texts[2].substr(texts[2].find(':') + 1));
    r.dev = std::stoll(texts[3].substr(texts[3].find(':') + 1));
    return r;
}

// The tests work Z out in long double where sums pass the 53 bits a double holds; the narrowing
// here comes last, just for printing six decimals.
std::string fixed(long double v) {
    char s[64];
    std::snprintf(s, sizeof s, "%.6f", static_cast<double>(v));
    return s;
}

// The lines of orvane-runs' table, those it broke (the later parts indented)
// joined again.
std::vector<std::string> unwrapped(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("  ") && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    return lines;
}

// The runs write their lines into one journal in the order of the cases, and the report on each
// run's screen is summed twice, with and without the simulated runs. The table, the CSV and the
// summary are then held against these sums.
TEST(OrvaneRuns, CombinesTheRunsThatCount) {
    support::TempDir dir;
    const std::string journal = dir.file("runs.jsonl");
    // Recordings of a source: random bytes, each file its own.
    std::mt19937 bytes(12345);
    std::vector<std::string> recordings;
    for (int i = 0; i < 5; ++i) {
        std::string data(4000, '\0');
        for (char& b : data) b = char(bytes() & 0xFF);
        recordings.push_back(dir.write("rec" + std::to_string(i) + ".bin", data));
    }
    // counts says the run is combined by default, simulated that --include-simulated is what would
    // take it in. A run with neither stays out in both readings. The note is the end of its row in
    // the table, empty where nothing is said.
    struct RunCase {
        const char* binary;
        std::vector<std::string> args;
        std::string com1, keys;
        bool counts, simulated;
        std::string note;
    };
    // A case's place is its journal line. The kelvor run stands last, so passing it over shifts no
    // other line's number. The trials asked for are 300 + 500 + 200 = 1000 by default, and 250 +
    // 350 more with the simulated runs.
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
         "left out: ended early (Escape)"},
        {ORVANE_BIN,
         {"1", "250", "5"},
         "sim:seed=5",
         "enter, x@wait",
         false,
         true,
         "left out: simulated"},
        {ORVANE_BIN,
         {"1", "350", "5"},
         "sim:seed=6",
         "enter, x@wait",
         false,
         true,
         "left out: simulated"},
        {ORVANE_BIN,
         {"1", "300", "5"},
         "file:" + recordings[4],
         "enter@100, ctrl-c@600",
         false,
         false,
         "left out: no report (signal)"},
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
        // This comes before the report is read, as the run ended by ctrl-c has none and report_of
        // would fail the test on it.
        if (!c.counts && !c.simulated) continue;
        // The kelvor run is marked simulated but is not orvane's, so it must not reach the sums.
        if (std::string(c.binary) != ORVANE_BIN) continue;
        const Report r = report_of(run);
        // z_of divides by the root of the trials, so a sum of zero has to be ruled out first.
        ASSERT_GT(r.trials, 0);
        if (c.counts) {
            counted.trials += r.trials;
            counted.dev += r.dev;
            ++counting;
        }
        // A run that counts by default counts here as well: three runs go into the first sum and
        // five into this one.
        with_simulated.trials += r.trials;
        with_simulated.dev += r.dev;
        ++counting_with_simulated;
    }
    const auto z_of = [](const Report& r) { return double(r.dev) / std::sqrt(double(r.trials)); };
    // The two-sided p of a standard normal Z: erfc(|Z| / sqrt 2), so that Z and -Z give the same,
    // and Z = 1 gives 0.317311.
    const auto p_of = [](double z) { return std::erfc(std::fabs(z) / std::sqrt(2.0)); };

    const auto table = support::run_process({ORVANE_RUNS_BIN, journal});
    ASSERT_TRUE(table.succeeded()) << table.describe() << table.err;
    EXPECT_EQ(table.err, "");
    // The rule and what it takes back in, a blank line; the heading, the
    // seven orvane runs (kelvor's is passed over), a blank line, the
    // combination and what was left out.
    std::vector<std::string> lines = unwrapped(table.out);
    ASSERT_EQ(lines.size(), 14u) << table.out;
    lines.erase(lines.begin(), lines.begin() + 3);
    // i goes over the cases and row over the printed rows; row stands still at a case the table
    // does not show.
    for (std::size_t i = 0, row = 1; i < cases.size(); ++i) {
        if (std::string(cases[i].binary) != ORVANE_BIN) continue;
        SCOPED_TRACE(lines[row]);
        // The journal's path is escaped because its dots would otherwise match any character.
        // regex_match takes the whole line, so nothing may stand before the path.
        EXPECT_TRUE(std::regex_match(
            lines[row], std::regex(runs::regex_escape(journal) + ":" + std::to_string(row) +
                                   " +20[0-9-]+T[0-9:.]+Z  .*")));
        const std::string& source = cases[i].com1;
        EXPECT_NE(lines[row].find(source), std::string::npos);
        if (cases[i].note.empty()) {
            // An empty note still checks something: the row must not say that the run was left
            // out.
            EXPECT_EQ(lines[row].find("left out"), std::string::npos);
        } else {
            EXPECT_TRUE(lines[row].ends_with(cases[i].note));
        }
        ++row;
    }
    char combined[256];
    std::snprintf(combined, sizeof combined,
                  "combined: %d runs, %lld trials, deviation %lld, Z = %s, p = %s (two-sided)",
                  counting, counted.trials, counted.dev, fixed(z_of(counted)).c_str(),
                  fixed(p_of(z_of(counted))).c_str());
    EXPECT_EQ(lines[9], combined);
    // 1 + 1 + 2 make the 4 runs; the kelvor line is not among them, as it is no run of orvane's.
    EXPECT_EQ(lines[10],
              "left out: 4 runs: 1 without a report, 1 ended early (an Escape before the "
              "report), 2 simulated (--include-simulated takes them in)");

    // Simulated runs taken in, as a spreadsheet reads it: one row a run,
    // and the combination in a table of its own.
    const auto csv =
        support::run_process({ORVANE_RUNS_BIN, "--csv", "--include-simulated", journal});
    ASSERT_TRUE(csv.succeeded()) << csv.describe() << csv.err;
    std::vector<std::string> rows;
    std::istringstream csv_in(csv.out);
    for (std::string line; std::getline(csv_in, line);) rows.push_back(line);
    // The header and seven orvane runs. rows[n] is journal line n, so rows[4] is the run ended
    // early and rows[5] the first simulated one.
    ASSERT_EQ(rows.size(), 8u) << csv.out;
    EXPECT_EQ(rows[0], "file,line,start,source,trials,deviation,z,counts,reasons,detail");
    EXPECT_TRUE(rows[4].ends_with(",0,ended-early,ended early (Escape)")) << rows[4];
    EXPECT_NE(rows[5].find(",sim:seed=5,250,"), std::string::npos) << rows[5];
    // Taken in, a simulated run has 1 for counts and neither a reason nor a detail.
    EXPECT_TRUE(rows[5].ends_with(",1,,")) << rows[5];
    const auto summary =
        support::run_process({ORVANE_RUNS_BIN, "--csv-summary", "--include-simulated", journal});
    ASSERT_TRUE(summary.succeeded()) << summary.describe() << summary.err;
    const double z = z_of(with_simulated);
    EXPECT_TRUE(summary.out.starts_with("runs,trials,deviation,z,p,runs_left_out,skipped_lines,"))
        << summary.out;
    // The leading newline ties the figures to the start of the second row. The closing 2 and 0 are
    // the runs still left out, one for its Escape and one for its signal, and the lines skipped:
    // another program's run is not a skipped line.
    EXPECT_NE(summary.out.find("\n" + std::to_string(counting_with_simulated) + "," +
                               std::to_string(with_simulated.trials) + "," +
                               std::to_string(with_simulated.dev) + "," + fixed(z) + "," +
                               fixed(p_of(z)) + ",2,0,"),
              std::string::npos)
        << summary.out;
}

// What is no run is named and passed over; the journal from standard input.
TEST(OrvaneRuns, ALineThatIsNoRunIsNamedAndSkipped) {
    support::RunOptions options;
    // The first line is a whole run with Z = 10 / sqrt(100) = 1. The other two fail in different
    // ways, one being no JSON and the other JSON that is not an object.
    options.input =
        "{\"start\":\"2026-12-25T10:00:00.000Z\",\"program\":\"orvane\",\"ports\":[],"
        "\"status\":0,\"keys\":[13,120],\"screen\":[\"number of trials : 100\","
        "\"dev              : 10\",\"Z score          : 1.000000\"]}\n"
        "not json\n"
        "[1,2]\n";
    const auto r = support::run_process({ORVANE_RUNS_BIN}, options);
    ASSERT_TRUE(r.succeeded()) << r.describe() << r.err;
    // Neighbouring bad lines share one message, which gives their range, their count and the
    // reason of the first alone. They do not make the program fail.
    EXPECT_EQ(r.err,
              "orvane-runs: standard input:2-3: 2 lines skipped, the first: expected a value at "
              "character 1\n");
    EXPECT_NE(r.out.find("combined: 1 run, 100 trials, deviation 10, Z = 1.000000, p = 0.317311"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nskipped: 2 lines that are no run\n"), std::string::npos) << r.out;
    const auto missing = support::run_process({ORVANE_RUNS_BIN, "/nonexistent/runs.jsonl"});
    // A file that cannot be opened ends with 2, unlike lines that are skipped.
    EXPECT_TRUE(missing.exited && missing.exit_code == 2) << missing.describe();
    EXPECT_EQ(missing.err, "orvane-runs: /nonexistent/runs.jsonl: No such file or directory\n");
}

// A CSV text's rows, each its fields (quotes as RFC 4180 has them).
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The look ahead tells a doubled quote, which stands for one, from the quote that
            // closes the field; the second of the pair is then stepped over.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\n') {
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
        } else {
            field += c;
        }
    }
    return rows;
}

// A journal line as orvane writes it, with the figures and port members given.
std::string crafted(const std::string& start, long long trials, long long dev,
                    const std::string& source, const std::string& port_extra = "") {
    // The line is meant to count unless a test changes it: no read without a new byte, and a Z
    // worked out from the figures. source is pasted in as raw JSON, and port_extra goes inside the
    // port's object after another member, so it has to begin with a comma. For N <= 0, received is
    // 1 and Z is 0, which avoids a run without data and the root of a negative number.
    return R"({"start":")" + start + R"(","program":"orvane","ports":[{"port":"COM1","source":)" +
           source + R"(,"received":)" + std::to_string(trials > 0 ? trials : 1) +
           R"(,"receive_reads":)" + std::to_string(trials) + R"(,"receive_reads_no_new":0)" +
           port_extra + R"(}],"status":0,"ended":"program end","keys":[13,120],)" +
           R"("screen":["number of trials : )" + std::to_string(trials) +
           R"(","dev              : )" + std::to_string(dev) + R"(","Z score          : )" +
           fixed(trials > 0 ? dev / std::sqrt(static_cast<long double>(trials)) : 0) + "\"]}\n";
}

// A device source has no SHA-256, and lines that share it are not taken for replays of one
// another.
const char* const kDevice = R"({"kind":"device","simulated":false,"path":"/dev/ttyUSB0"})";

// The size is the same for each file, so two sources differ in their path and SHA-256 alone, which
// is what the replay cases vary.
std::string file_source(const std::string& path, const std::string& sha) {
    return R"({"kind":"file","simulated":false,"path":")" + path + R"(","size":4000,"sha256":")" +
           sha + "\"}";
}

// Appending keeps the lines that real runs wrote before. The file is closed here, so the text is
// on its way out of the buffer before orvane-runs reads the journal.
std::string append_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "a");
    EXPECT_NE(f, nullptr);
    if (f) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    return path;
}

struct Expected {
    std::string reasons;  // the kind words, in the order the rule gives them
    std::string detail;   // a part of the reasons' text
    Report report;        // the figures, for a run that counts under some option
};

// Eighteen lines are gathered in one journal, from real runs, crafted lines and a copied one, with
// expected[i] telling of line i + 1. The same journal is then read once without an option and once
// with each of four, and the expected rows and sums are worked out anew for each reading.
TEST(OrvaneRunsRule, EachKindIsLeftOutWithItsReasonAndTakenBackByItsOption) {
    support::TempDir dir;
    const std::string journal = dir.file("runs.jsonl");
    std::mt19937 bytes(4242);
    // The generator is captured by reference and runs on from call to call, so each recording that
    // is not zeros has bytes of its own and is no accidental replay.
    const auto recording = [&](const std::string& name, bool zeros) {
        std::string data(4000, '\0');
        if (!zeros)
            for (char& b : data) b = char(bytes() & 0xFF);
        return dir.write(name, data);
    };
    struct RealRun {
        std::vector<std::string> args;
        std::string com1, keys;
        Expected expected;
    };
    // Made before the table because two cases use it: the first counts it, and the third must be
    // told as its replay.
    const std::string rec0 = recording("rec0.bin", false);
    const std::vector<RealRun> real = {
        {{"1", "300", "5"}, "file:" + rec0, "enter, x@wait", {"", ""}},
        {{"1", "500", "2"}, "file:" + recording("rec1.bin", false), "enter, x@wait", {"", ""}},
        // The same recording once more: its bytes are no new data.
        {{"1", "200", "5"},
         "file:" + rec0,
         "enter, x@wait",
         {"replay", "replay of the recording counted at " + journal + ":1 (same "}},
        {{"1", "200", "5"},
         "file:" + recording("zeros.bin", true),
         "enter, x@wait",
         {"alarm", "health alarm (COM1: repetition_alarms "}},
        // A pause of 0 ms reads faster than the replay's 9600 baud brings bytes.
        {{"1", "400", "0"},
         "file:" + recording("rec2.bin", false),
         "enter, x@wait",
         {"stale", " reads found no new byte"}},
        {{"1", "50", "5"},
         "silent",
         "enter, x@wait",
         {"no-data stale", "read no data; COM1: 50 of 50"}},
        {{"1", "-996", "1"},
         "sim:seed=3",
         "enter, x@wait",
         {"no-data bad-trials simulated", "N <= 0 (-996 trials)"}},
        {{"1", "400", "10"},
         "file:" + recording("rec3.bin", false),
         "enter@100, esc@800, x@wait",
         {"ended-early", "ended early (Escape)"}},
        {{"1", "300", "5"},
         "file:" + recording("rec4.bin", false),
         "enter@100, ctrl-c@600",
         {"no-report", "no report (signal)"}},
        {{"1", "250", "5"}, "sim:seed=5", "enter, x@wait", {"simulated", "simulated"}},
    };
    std::vector<Expected> expected;
    for (const auto& c : real) {
        support::TempDir run_dir;
        const auto run = runs::orvane(
            {.args = c.args, .keys = c.keys, .com1 = c.com1, .extra = {{"PC_JOURNAL", journal}}},
            run_dir);
        ASSERT_TRUE(run.result.exited) << run.result.describe();
        Expected e = c.expected;
        // The run ended by ctrl-c drew no report, so its figures stay zero; they are not looked
        // at, as no option takes it back in.
        if (run.trace.outtextxy_texts().size() == 5u) e.report = report_of(run);
        expected.push_back(e);
    }
    // What a run of orvane cannot give, or gives only with a device and
    // its bit tests.
    const std::string first_sha(64, 'a'), other_sha(64, 'b');
    const std::vector<std::pair<std::string, Expected>> crafted_lines = {
        {crafted("2027-01-01T00:00:01.000Z", 100, 500, kDevice),
         {"bad-deviation", "deviation 500 beyond 100 trials"}},
        {crafted("2027-01-01T00:00:02.000Z", 100, 3, kDevice),
         {"bad-deviation", "deviation 3 of the wrong parity for 100 trials"}},
        {crafted("2027-01-01T00:00:03.000Z", 100, 4, kDevice, R"(,"lost":1)"),
         {"stale", "COM1: device lost 1 time", {100, 4}}},
        {crafted("2027-01-01T00:00:04.000Z", 64, -6, kDevice,
                 R"(,"health":{"repetition_alarms":0,"proportion_alarms":0,)"
                 R"("bit_balance_alarms":[0,0,1,0,0,0,0,0],"bit_ones":[1,2,3,4,5,6,7,8],)"
                 R"("tested":64})"),
         {"alarm", "health alarm (COM1: bit_balance_alarms bit 2 1)", {64, -6}}},
        {crafted("2027-01-01T00:00:05.000Z", 36, 2, file_source("/rec/a.bin", first_sha)),
         {"", "", {36, 2}}},
        // A copy under another name is the same recording; a file rewritten
        // under the same name is another.
        {crafted("2027-01-01T00:00:06.000Z", 16, 4, file_source("/rec/copy.bin", first_sha)),
         {"replay", "counted at " + journal + ":15 (same SHA-256)", {16, 4}}},
        {crafted("2027-01-01T00:00:07.000Z", 10, -2, file_source("/rec/a.bin", other_sha)),
         {"", "", {10, -2}}},
    };
    for (const auto& [line, e] : crafted_lines) {
        append_file(journal, line);
        expected.push_back(e);
    }
    // The second run once more, as a journal merged with its copy has it.
    {
        std::ifstream in(journal);
        std::string line;
        std::getline(in, line);
        std::getline(in, line);
        append_file(journal, line + "\n");
        // The copy's recording has been counted before too, yet duplicate is the one reason
        // expected, and no option lifts it.
        expected.push_back({"duplicate", "duplicate of " + journal + ":2"});
    }

    // kind is the reason word that the flag lifts.
    struct Option {
        const char* flag;
        const char* kind;
    };
    // The empty pair is the reading with no option: no flag is passed, and as no reason word is
    // empty, none is taken away.
    const std::vector<Option> options = {{"", ""},
                                         {"--include-replays", "replay"},
                                         {"--include-alarms", "alarm"},
                                         {"--include-stale", "stale"},
                                         {"--include-simulated", "simulated"}};
    for (const auto& option : options) {
        SCOPED_TRACE(std::string("option ") + option.flag);
        std::vector<std::string> argv{ORVANE_RUNS_BIN, "--csv"};
        if (*option.flag) argv.push_back(option.flag);
        argv.push_back(journal);
        const auto csv = support::run_process(argv);
        ASSERT_TRUE(csv.succeeded()) << csv.describe() << csv.err;
        const auto rows = csv_rows(csv.out);
        // One row a line, whether it counts or not, after the header; the loop below relies on it.
        ASSERT_EQ(rows.size(), expected.size() + 1) << csv.out;
        EXPECT_EQ(rows[0],
                  (std::vector<std::string>{"file", "line", "start", "source", "trials",
                                            "deviation", "z", "counts", "reasons", "detail"}));
        long long trials = 0, dev = 0;
        int counting = 0, left_out = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& row = rows[i + 1];
            SCOPED_TRACE(csv.out.substr(0, 0) + "row " + std::to_string(i + 1));
            ASSERT_EQ(row.size(), 10u);
            EXPECT_EQ(row[0], journal);
            EXPECT_EQ(row[1], std::to_string(i + 1));
            // The kinds left: those the option does not take back in.
            std::string kinds;
            // An option lifts its own kind and no other. With --include-stale the silent run's
            // "no-data stale" becomes "no-data", and it is still left out.
            std::istringstream words(expected[i].reasons);
            for (std::string w; words >> w;)
                if (w != option.kind) kinds += (kinds.empty() ? "" : " ") + w;
            EXPECT_EQ(row[8], kinds);
            EXPECT_EQ(row[7], kinds.empty() ? "1" : "0");
            // Where the option lifted one of several kinds, the detail loses that kind's part as
            // well, so the text is compared just for runs whose reasons are unchanged.
            if (!kinds.empty() && kinds == expected[i].reasons) {
                EXPECT_NE(row[9].find(expected[i].detail), std::string::npos) << row[9];
            }
            if (kinds.empty()) {
                EXPECT_EQ(row[9], "");
                EXPECT_EQ(row[4], std::to_string(expected[i].report.trials));
                EXPECT_EQ(row[5], std::to_string(expected[i].report.dev));
                trials += expected[i].report.trials;
                dev += expected[i].report.dev;
                ++counting;
            } else {
                ++left_out;
            }
        }
        std::vector<std::string> summary_argv = argv;
        // Element 1 is the output form, so replacing it leaves the option and the journal as they
        // were, and both outputs speak of the same runs.
        summary_argv[1] = "--csv-summary";
        const auto summary = support::run_process(summary_argv);
        ASSERT_TRUE(summary.succeeded()) << summary.describe() << summary.err;
        const auto table = csv_rows(summary.out);
        ASSERT_EQ(table.size(), 2u) << summary.out;
        ASSERT_GE(table[0].size(), 7u);
        // The summary has further columns after these seven, which are not compared.
        EXPECT_EQ(std::vector<std::string>(table[0].begin(), table[0].begin() + 7),
                  (std::vector<std::string>{"runs", "trials", "deviation", "z", "p",
                                            "runs_left_out", "skipped_lines"}));
        const long double z = dev / std::sqrt(static_cast<long double>(trials));
        // The last figure is 0 because the 18 lines are all runs of orvane; a run left out is not
        // a skipped line.
        EXPECT_EQ(
            std::vector<std::string>(table[1].begin(), table[1].begin() + 7),
            (std::vector<std::string>{
                std::to_string(counting), std::to_string(trials), std::to_string(dev), fixed(z),
                fixed(std::erfc(std::fabs(z) / std::sqrt(2.0L))), std::to_string(left_out), "0"}))
            << summary.out;
    }

    // The text table says the rule, each run's reasons and what each kind came to.
    const auto text = support::run_process({ORVANE_RUNS_BIN, journal});
    ASSERT_TRUE(text.succeeded()) << text.describe() << text.err;
    const auto lines = unwrapped(text.out);
    // Three lines before the table, the heading, 18 runs, a blank line, the combination and what
    // was left out: 3 + 1 + 18 + 1 + 1 + 1 = 25.
    ASSERT_EQ(lines.size(), 25u) << text.out;
    EXPECT_TRUE(lines[0].starts_with("rule: a run counts when it ended by itself")) << text.out;
    EXPECT_EQ(lines[1], "taken back in: nothing");
    // The kinds add up to 17 while the runs are 14: the silent run is counted under two kinds and
    // the run of -996 trials under three. A find that gives 0 means that the line begins with this
    // text.
    EXPECT_EQ(lines[24].find("left out: 14 runs: 1 without a report, 1 ended early (an Escape "
                             "before the report), 2 read no data, 1 with N <= 0, 2 with a "
                             "deviation no walk of N steps gives, 1 duplicating an earlier "
                             "line, 2 replaying a recording already counted (--include-replays "
                             "takes them in), 2 with a health alarm (--include-alarms takes them "
                             "in), 3 with reads that found no new byte or a device lost "
                             "(--include-stale takes them in), 2 simulated (--include-simulated "
                             "takes them in)"),
              0u)
        << text.out;
}

// Figures at the ends of 64 bits are summed exactly, and a seed above 2^53
// is shown as the journal has it.
TEST(OrvaneRunsRule, HugeFiguresAreSummedExactly) {
    support::TempDir dir;
    const std::string journal = dir.file("runs.jsonl");
    support::TempDir run_dir;
    // The seed is 2^64 - 1, which a double would round to 18446744073709551616. As a simulated run
    // it is listed but left out, so it does not touch the sums below.
    const auto run = runs::orvane({.args = {"1", "100", "5"},
                                   .keys = "enter, x@wait",
                                   .com1 = "sim:seed=18446744073709551615",
                                   .extra = {{"PC_JOURNAL", journal}}},
                                  run_dir);
    ASSERT_TRUE(run.result.exited) << run.result.describe();
    // Both deviations are odd like LLONG_MAX and not above it, so the lines pass the check against
    // the trials. Two such figures together exceed a signed 64-bit number. The different start
    // times keep the second line from being a duplicate.
    append_file(journal, crafted("2027-01-01T00:00:01.000Z", LLONG_MAX, LLONG_MAX, kDevice));
    append_file(journal, crafted("2027-01-01T00:00:02.000Z", LLONG_MAX, LLONG_MAX - 2, kDevice));
    const auto r = support::run_process({ORVANE_RUNS_BIN, journal});
    ASSERT_TRUE(r.succeeded()) << r.describe() << r.err;
    EXPECT_NE(r.out.find("  sim:seed=18446744073709551615  "), std::string::npos) << r.out;
    // 2 (2^63 - 1) trials, 2 (2^63 - 1) - 2 deviation.
    const long double trials = 2.0L * static_cast<long double>(LLONG_MAX);
    // Z comes to about 2^32 = 4294967296, so far out that p prints as 0.000000.
    const long double z = (trials - 2) / std::sqrt(trials);
    EXPECT_NE(r.out.find("combined: 2 runs, 18446744073709551614 trials, deviation "
                         "18446744073709551612, Z = " +
                         fixed(z) + ", p = 0.000000 (two-sided)\n"),
              std::string::npos)
        << r.out;
    const auto summary = support::run_process({ORVANE_RUNS_BIN, "--csv-summary", journal});
    ASSERT_TRUE(summary.succeeded()) << summary.describe();
    const auto table = csv_rows(summary.out);
    ASSERT_EQ(table.size(), 2u) << summary.out;
    // The CSV must have the digits in full as well, with no rounding and no exponent.
    EXPECT_EQ(table[1][1], "18446744073709551614");
    EXPECT_EQ(table[1][2], "18446744073709551612");
}

// What is no journal of orvane's runs is an error; a run of lines that are
// no run is said once, with its count.
TEST(OrvaneRunsRule, AJournalThatCannotBeReadIsAnError) {
    support::TempDir dir;
    const std::string good = crafted("2027-01-01T00:00:01.000Z", 100, 10, kDevice);
    const std::string kelvor_line =
        R"({"start":"2027-01-01T00:00:00.000Z","program":"kelvor","ports":[],"status":0})"
        "\n";
    // An empty name stands for the directory itself, given in place of a journal. status is the
    // exit code, and err the whole of standard error.
    struct Case {
        std::string name, content;
        int status;
        std::string err;
    };
    const std::string d = dir.path() + "/";
    const std::vector<Case> cases = {
        {"", "", 2, "orvane-runs: " + dir.path() + ": Is a directory\n"},
        {"garbage", "not json\n\x01\x02\n{\"a\":\n", 2,
         "orvane-runs: " + d +
             "garbage:1-3: 3 lines skipped, the first: expected a value at "
             "character 1\norvane-runs: " +
             d + "garbage: no orvane run in it\n"},
        {"kelvor", kelvor_line, 2,
         "orvane-runs: " + d + "kelvor: no orvane run in it (only other programs' runs)\n"},
        {"empty", "", 2, "orvane-runs: " + d + "empty: no orvane run in it\n"},
        {"torn", good + "{\"start\":\"20\nx\n\n[]\n" + kelvor_line + "[1]\n" + good, 0,
         "orvane-runs: " + d +
             "torn:2-5: 3 lines skipped, the first: expected the end of the "
             "string at character 13\norvane-runs: " +
             d +
             "torn:7: not a journal's run (no JSON object); line "
             "skipped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.name.empty() ? dir.path() : dir.write(c.name, c.content);
        const auto r = support::run_process({ORVANE_RUNS_BIN, path});
        ASSERT_TRUE(r.exited) << r.describe();
        // A journal with at least one orvane run ends with 0 however many lines were skipped; one
        // without ends with 2, even when it holds other programs' runs in good order.
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status == 0) {
            EXPECT_NE(r.out.find("combined: 1 run, 100 trials"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\nskipped: 4 lines that are no run\n"), std::string::npos)
                << r.out;
        } else {
            // On an error nothing goes to standard output, so a reader of it does not take an
            // empty table for a result.
            EXPECT_EQ(r.out, "");
        }
    }
    // --version as the two programs answer it.
    const auto kelvor = support::run_process({KELVOR_BIN, "--version"});
    const auto version = support::run_process({ORVANE_RUNS_BIN, "--version"});
    ASSERT_TRUE(version.succeeded()) << version.describe() << version.err;
    ASSERT_TRUE(kelvor.out.starts_with("kelvor ")) << kelvor.out;
    // 7 is the length of "kelvor ", so what is compared is the version and whatever follows it,
    // which the programs have to share.
    EXPECT_EQ(version.out, "orvane-runs " + kelvor.out.substr(7));
}

// A standard output that is full or closed is an output not written: said,
// and 1, for the answers to --help and --version as for the table.
TEST(OrvaneRunsRule, AStandardOutputNotWrittenIsSaidAndEndsWith1) {
    support::TempDir dir;
    const std::string journal =
        dir.write("runs.jsonl", crafted("2027-01-01T00:00:01.000Z", 100, 10, kDevice));
    // what names the case in a failure, command is the shell line, and error the system's text for
    // the failed write.
    struct Case {
        const char* what;
        std::string command;
        const char* error;
    };
    // On Linux /dev/full takes an open but fails writes with ENOSPC, and >&- starts the program
    // with its standard output closed, which gives EBADF. exec puts orvane-runs in the shell's
    // place, so the exit code and the message are its own.
    const Case cases[] = {
        {"--help on a full disk", "exec \"$R\" --help >/dev/full", "No space left on device"},
        {"-h, closed", "exec \"$R\" -h >&-", "Bad file descriptor"},
        {"--version on a full disk", "exec \"$R\" --version >/dev/full", "No space left on device"},
        {"the table on a full disk", "exec \"$R\" \"$J\" >/dev/full", "No space left on device"},
        {"the table, closed", "exec \"$R\" --csv \"$J\" >&-", "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::RunOptions options;
        // The paths go in as variables and are quoted in the commands, so the shell does not split
        // or expand them.
        options.env = {{"R", ORVANE_RUNS_BIN}, {"J", journal}};
        const auto r = support::run_process({"/bin/sh", "-c", c.command}, options);
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // The whole of standard error is compared, so the failure has to be said once and not
        // again at exit.
        EXPECT_EQ(r.err, "orvane-runs: standard output: " + std::string(c.error) + "\n");
    }
}

}  // namespace

// `line` with its first `from` made `to`.
std::string with(std::string line, const std::string& from, const std::string& to) {
    // A text that is not there fails the test, as the line would otherwise go through unchanged
    // and the case would check something else than it says.
    const auto at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) line.replace(at, from.size(), to);
    return line;
}

// A field the rule reads that is of another type, or a Z that is not
// dev / sqrt(N), leaves its run out: never counted as clean.
TEST(OrvaneRunsRule, AFieldOfTheWrongTypeOrAWrongZIsLeftOut) {
    support::TempDir dir;
    // Z is 10 / sqrt(100) = 1.000000 here, the text that the Z cases below replace.
    const std::string good = crafted("2027-01-01T00:00:01.000Z", 100, 10, kDevice);
    // The wrong type sits in one member of health, its neighbours being sound, so the reason has
    // to name that member by its full path.
    const std::string health =
        R"(,"health":{"repetition_alarms":0,"proportion_alarms":"1","tested":100})";
    struct Case {
        std::string line, reasons, detail;
    };
    // The reason quotes the value as the journal has it, so "3" in quotes is told from a number. A
    // Z is judged at the decimals it is printed with: 1.00 and 1 are what 1 rounds to and count,
    // while 1.04 should read 1.00 at two decimals and does not.
    const std::vector<Case> cases = {
        {good, "", ""},
        {with(good, R"("receive_reads_no_new":0)", R"("receive_reads_no_new":"3")"), "bad-field",
         R"(COM1: field receive_reads_no_new is not a whole number ("3"))"},
        {crafted("2027-01-01T00:00:01.000Z", 100, 10, kDevice, R"(,"lost":"1")"), "bad-field",
         R"(field lost is not a whole number ("1"))"},
        {crafted("2027-01-01T00:00:01.000Z", 100, 10, kDevice, R"(,"lost":0.5)"), "bad-field",
         "field lost is not a whole number (0.5)"},
        {crafted("2027-01-01T00:00:01.000Z", 100, 10, kDevice, health), "bad-field",
         R"(field health.proportion_alarms is not a whole number ("1"))"},
        {crafted("2027-01-01T00:00:01.000Z", 100, 10, kDevice,
                 R"(,"health":{"bit_balance_alarms":[0,"2",0,0,0,0,0,0]})"),
         "bad-field", "field health.bit_balance_alarms is not a whole number (an array)"},
        {with(good, R"("received":100)", R"("received":-100)"), "bad-field",
         "field received is not a whole number (-100)"},
        {with(good, R"("received":100)", R"("received":"lots")"), "bad-field",
         R"(field received is not a whole number ("lots"))"},
        {with(good, R"("received":100)", R"("received":0)"), "no-data", "read no data"},
        {with(good, R"("simulated":false)", R"("simulated":"false")"), "bad-field",
         R"(field simulated is not true or false ("false"))"},
        // Z within the printed precision counts; beyond it, or no number, does not.
        {with(good, "1.000000", "1.00"), "", ""},
        {with(good, "1.000000", "1"), "", ""},
        {with(good, "1.000000", "1.000001"), "bad-z",
         "Z score 1.000001 is not dev / sqrt(N) = 1.000000"},
        {with(good, "1.000000", "3.000000"), "bad-z", "Z score 3.000000 is not dev / sqrt(N)"},
        {with(good, "1.000000", "1.04"), "bad-z", "Z score 1.04 is not"},
        {with(good, "1.000000", "nan (undefined)"), "bad-z", "Z score nan (undefined) is not"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.line);
        // One journal a case, because the lines share their start and figures and might be taken
        // for duplicates of each other in a single one.
        const std::string journal = dir.write("case" + std::to_string(i), c.line);
        const auto csv = support::run_process({ORVANE_RUNS_BIN, "--csv", journal});
        ASSERT_TRUE(csv.succeeded()) << csv.describe() << csv.err;
        const auto rows = csv_rows(csv.out);
        ASSERT_EQ(rows.size(), 2u) << csv.out;
        ASSERT_EQ(rows[1].size(), 10u) << csv.out;
        EXPECT_EQ(rows[1][8], c.reasons);
        EXPECT_EQ(rows[1][7], c.reasons.empty() ? "1" : "0");
        EXPECT_NE(rows[1][9].find(c.detail), std::string::npos) << rows[1][9];
        // No option takes a field it cannot read or a wrong Z back in.
        const auto all = support::run_process({ORVANE_RUNS_BIN, "--csv-summary",
                                               "--include-simulated", "--include-replays",
                                               "--include-alarms", "--include-stale", journal});
        // The program succeeds even when the one run is left out and nothing is combined.
        ASSERT_TRUE(all.succeeded()) << all.describe();
        const auto summary = csv_rows(all.out);
        ASSERT_EQ(summary.size(), 2u) << all.out;
        // The first column is the number of runs combined, which must stay 0 with the four options
        // given together.
        EXPECT_EQ(summary[1][0], c.reasons.empty() ? "1" : "0") << all.out;
    }
}

// A run is a duplicate by what it says, not by its bytes; a journal named
// twice meets itself, and says so rather than name a line as its own first.
TEST(OrvaneRunsRule, ADuplicateIsTheSameRunHoweverWrittenAndNeverItsOwn) {
    support::TempDir dir;
    const std::string first = crafted("2027-01-01T00:00:01.000Z", 100, 10, kDevice);
    const std::string second = crafted("2027-01-01T00:00:02.000Z", 64, 4, kDevice);
    // As jq would write it again: other spacing, a character escaped otherwise.
    std::string spaced;
    // Space after a comma means nothing in JSON, and the crafted line has no comma inside a
    // string, so the values stay the same while the bytes differ.
    for (char ch : first) spaced += ch == ',' ? std::string(", ") : std::string(1, ch);
    spaced = with(with(spaced, "{", "{ "), "COM1", R"(\u0043OM1)");
    const std::string journal =
        dir.write("j", first + second + spaced + with(second, "/", R"(\/)"));
    const auto csv = support::run_process({ORVANE_RUNS_BIN, "--csv", journal, journal});
    ASSERT_TRUE(csv.succeeded()) << csv.describe() << csv.err;
    const auto rows = csv_rows(csv.out);
    // The header and twice four lines, as the file is read once for each time it is named.
    ASSERT_EQ(rows.size(), 9u) << csv.out;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", ""},
        {"", ""},
        {"duplicate", "duplicate of " + journal + ":1"},
        {"duplicate", "duplicate of " + journal + ":2"},
        {"duplicate", "duplicate of " + journal + ":1 (the same file named twice)"},
        {"duplicate", "duplicate of " + journal + ":2 (the same file named twice)"},
        {"duplicate", "duplicate of " + journal + ":1"},
        {"duplicate", "duplicate of " + journal + ":2"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(rows[i + 1][8], expected[i].first);
        EXPECT_EQ(rows[i + 1][9], expected[i].second);
    }
    const auto table = support::run_process({ORVANE_RUNS_BIN, journal, journal});
    ASSERT_TRUE(table.succeeded()) << table.describe();
    // The two first lines alone are combined: 100 + 64 trials and 10 + 4 deviation, though the
    // journal holds each run twice and is named twice.
    EXPECT_NE(table.out.find("combined: 2 runs, 164 trials, deviation 14,"), std::string::npos)
        << table.out;
}
