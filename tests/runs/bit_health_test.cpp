// Each bit watched on its own, through orvane on replayed recordings: a bit
// stuck and bit 2 (the walk's step) set in 60 % of the bytes are caught
// within a few hundred and a few thousand characters, said at once naming
// the bit, traced at the character that raised them, counted in PC_STATS and
// the journal (checked against sums made here from the trace's characters),
// and the run ends with 65 after its report. A break or a character with a
// framing error ends a run of repeats; a setting under which a test can
// never fire is said at start.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <sstream>

#include "pc/json/json.h"
#include "runs/run_helpers.h"
#include "support/test_seed.h"

namespace {

using Value = pc::json::Value;

// Random bytes, bit 2 of each set with the chance `bit2` (1: stuck at one).
std::string recording(std::uint32_t seed, std::size_t length, double bit2) {
    std::mt19937 random(seed);
    std::bernoulli_distribution set(bit2);
    std::string bytes(length, '\0');
    for (auto& b : bytes) b = char((random() & ~4u) | (set(random) ? 4u : 0u));
    return bytes;
}

std::string stat_of(const std::string& stats, const std::string& name) {
    std::istringstream in(stats);
    for (std::string key, value; in >> key >> value;)
        if (key == name) return value;
    return "(none)";
}

// The journal's one line, and a port's health member `name` as numbers.
std::vector<double> health_member(const Value& run, const char* name) {
    std::vector<double> out;
    const Value* ports = run.get("ports");
    if (!ports || ports->items().empty()) return out;
    const Value* health = ports->items()[0].get("health");
    const Value* member = health ? health->get(name) : nullptr;
    if (!member) return out;
    for (const Value& v : member->items()) out.push_back(v.number());
    return out;
}

TEST(BitHealth, AStuckOrLeaningBitIsCaughtSaidNamedCountedAndTheRunEndsWith65) {
    const std::uint32_t seed = support::test_seed();
    SCOPED_TRACE(support::seed_note(seed));
    support::TempDir files;
    struct Case {
        const char* what;
        double bit2;
        std::string args_trials;  // orvane's trials, 10 ms apart
        std::string kind;         // "rct", "balance" or "" (no alarm)
        std::size_t within;       // the alarm's character comes before this one
        std::vector<support::EnvChange> extra;
        int status;
    };
    const Case cases[] = {
        {"bit 2 stuck at one", 1.0, "100", "rct", 200, {}, 65},
        {"bit 2 in 60 % of the bytes", 0.6, "600", "balance", 5000, {}, 65},
        // The status of a health alarm goes before a file left incomplete.
        {"bit 2 stuck, the transcript left incomplete",
         1.0,
         "100",
         "rct",
         200,
         {{"PC_TRANSCRIPT", "/dev/full"}},
         65},
        {"a sound recording", 0.5, "600", "", 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        const std::string file = files.write("walk.bin", recording(seed, 8000, c.bit2));
        runs::RunSetup setup;
        setup.args = {"1", c.args_trials, "10"};
        setup.com1 = "file:" + file;
        setup.keys = "enter, x@wait";
        setup.extra = {{"PC_STATS", dir.file("stats.txt")},
                       {"PC_JOURNAL", dir.file("journal.jsonl")}};
        for (const auto& e : c.extra) setup.extra.push_back(e);
        const auto run = runs::orvane(setup, dir);
        ASSERT_TRUE(run.result.exited && run.result.exit_code == c.status)
            << run.result.describe() << "\n"
            << run.result.err;
        ASSERT_TRUE(run.trace_error.empty()) << run.trace_error;
        const std::string stats = support::read_file(dir.file("stats.txt")).value_or("");
        const auto line =
            pc::json::parse(support::read_file(dir.file("journal.jsonl")).value_or(""));
        ASSERT_TRUE(line) << line.why();
        // The report came first: the run ended after it.
        const Value* screen = line->get("screen");
        ASSERT_TRUE(screen && screen->items().size() == 3u);
        EXPECT_EQ(screen->items()[2].string().rfind("Z score", 0), 0u);
        EXPECT_EQ(line->get("status")->number(), c.status);

        // Each bit's ones, summed here from the characters the trace shows.
        const auto rx = run.trace.all("rx");
        std::vector<double> ones(8, 0);
        for (const auto& e : rx) {
            const int value = std::stoi(e.args.at(1), nullptr, 16);
            for (int bit = 0; bit < 8; ++bit) ones[std::size_t(bit)] += (value >> bit) & 1;
        }
        EXPECT_EQ(health_member(*line, "bit_ones"), ones);
        EXPECT_EQ(stat_of(stats, "COM1_bit2_ones"), std::to_string(std::llround(ones[2])));

        const auto said = runs::lines_with(run.result.err, "health: bit");
        std::vector<double> expected_rct(8, 0), expected_balance(8, 0);
        if (c.kind.empty()) {
            EXPECT_TRUE(said.empty()) << run.result.err;
            EXPECT_EQ(health_member(*line, "bit_repetition_alarms"), expected_rct);
            EXPECT_EQ(health_member(*line, "bit_balance_alarms"), expected_balance);
            EXPECT_EQ(stat_of(stats, "COM1_bit2_balance"), "0");
            continue;
        }
        // The first alarm of bit 2's test, said at once and traced at its character.
        const std::string name = "COM1 bit2 " + c.kind;
        std::optional<std::size_t> event;
        for (std::size_t i = 0; i < run.trace.size() && !event; ++i)
            if (run.trace[i].event == "health" &&
                runs::event_text(run.trace[i]).find(name) != std::string::npos)
                event = i;
        ASSERT_TRUE(event) << "no " << name << " in the trace";
        std::size_t index = 0;  // the character it came with
        while (index < rx.size() && rx[index].time_us < run.trace[*event].time_us) ++index;
        ASSERT_LT(index, rx.size());
        EXPECT_EQ(rx[index].time_us, run.trace[*event].time_us);
        EXPECT_LT(index, c.within) << "caught only at character " << index;
        ASSERT_FALSE(said.empty()) << run.result.err;
        if (c.kind == "rct") {
            // The bit was one from the first character: its 46th completes the run.
            EXPECT_EQ(index, 45u);
            EXPECT_TRUE(std::regex_match(
                said[0], std::regex("pc: COM1: health: bit 2 was 1 in 46 characters in a row at "
                                    "[0-9]+\\.[0-9] s into the run: the bit may be stuck")))
                << said[0];
            expected_rct[2] = 1;
            expected_balance[2] = 1;  // all ones reach the bound too, at the 97th
        } else {
            // Bit 2's ones in the characters up to the alarm's, from the trace.
            long long up_to = 0;
            for (std::size_t i = 0; i <= index; ++i)
                up_to += (std::stoi(rx[i].args.at(1), nullptr, 16) >> 2) & 1;
            const long long n = static_cast<long long>(index) + 1;
            char z[16];
            std::snprintf(z, sizeof z, "%+.2f", double(2 * up_to - n) / std::sqrt(double(n)));
            const auto balance =
                runs::lines_with(run.result.err, "health: bit 2 was 1 in " + std::to_string(up_to) +
                                                     " of " + std::to_string(n));
            ASSERT_EQ(balance.size(), 1u) << run.result.err;
            EXPECT_NE(balance[0].find(std::string("(z = ") + z + ", beyond its bound of "),
                      std::string::npos)
                << balance[0];
            EXPECT_NE(balance[0].find("the bit may be biased"), std::string::npos);
            expected_balance[2] = 1;
        }
        EXPECT_EQ(health_member(*line, "bit_balance_alarms"), expected_balance);
        EXPECT_EQ(health_member(*line, "bit_repetition_alarms"), expected_rct);
        EXPECT_EQ(stat_of(stats, "COM1_bit2_balance"), "1");
        // No other bit's alarm: the recording's other bits are sound.
        for (const auto& s : said) EXPECT_NE(s.find("bit 2 "), std::string::npos) << s;
        // The exit summary names the bit.
        EXPECT_EQ(runs::lines_with(run.result.err, "; bit 2: ").size(), 1u) << run.result.err;
    }
}

// A break, or a character with a framing error (not tested itself), ends a
// run of repeats: three zeros, the break, three zeros are two runs of
// three, not six in a row. A setting under which the window test can never
// fire is said at start.
TEST(BitHealth, ABreakOrAFramingErrorEndsARunAndAHopelessSettingIsSaid) {
    struct Case {
        const char* what;
        std::string script;
        std::string health;
        std::string rct;     // COM1_health_rct
        std::string tested;  // COM1_health_tested
        std::string first_line;
    };
    const std::string note =
        "pc: PC_HEALTH: the adaptive proportion test can never fire under 1e-06 bits a character "
        "claimed, alpha 2^-45: it would need 513 of one value in its window of 512 (only the "
        "repetition count test watches the source)";
    const Case cases[] = {
        {"six zeros in a row", "1 0*6 2", "8,alpha=2^-40", "1", "8", ""},
        {"three, a break, three", "1 0*3 break 0*3 2", "8,alpha=2^-40", "0", "8", ""},
        {"three, a framing error, three", "1 0*3 ferr:0 0*3 2", "8,alpha=2^-40", "0", "8", ""},
        {"five, a framing error of a zero", "1 0*5 ferr:0 2", "8,alpha=2^-40", "0", "7", ""},
        {"a claim of a millionth of a bit", "1 2 3", "0.000001", "0", "3", note},
        {"a claim of 4 bits", "1 2 3", "4", "0", "3",
         "pc: PC_HEALTH: the bits are not tested on their own under 4 bits a character claimed, "
         "alpha 2^-45 (only under a claim of 8 bits a character)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        runs::RunSetup setup;
        setup.args = {"1"};
        setup.com1 = "script:" + c.script;
        setup.keys = "esc, esc@1000";
        setup.extra = {{"PC_STATS", dir.file("stats.txt")}, {"PC_HEALTH", c.health}};
        const auto run = runs::kelvor(setup, dir);
        ASSERT_TRUE(run.result.exited) << run.result.describe();
        EXPECT_EQ(run.result.exit_code, c.rct == "0" ? 0 : 65) << run.result.err;
        const std::string stats = support::read_file(dir.file("stats.txt")).value_or("");
        EXPECT_EQ(stat_of(stats, "COM1_health_rct"), c.rct) << stats;
        EXPECT_EQ(stat_of(stats, "COM1_health_tested"), c.tested) << stats;
        const auto first = run.result.err.substr(0, run.result.err.find('\n'));
        if (c.first_line.empty()) {
            EXPECT_EQ(first.find("PC_HEALTH"), std::string::npos) << run.result.err;
        } else {
            EXPECT_EQ(first, c.first_line) << run.result.err;
        }
    }
}

}  // namespace
