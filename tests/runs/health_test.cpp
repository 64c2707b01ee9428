// The source's health tests through kelvor: a stuck stretch in a replayed
// recording is one alarm at the character that completes the run, said on
// stderr, traced and in PC_STATS; sound sources raise none; PC_HEALTH=off
// and scripted lines (unless PC_HEALTH is given) are not tested.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>

#include "runs/run_helpers.h"
#include "support/test_seed.h"

namespace {

constexpr std::size_t kStuckAt = 1100;  // inside the window of 1024-1535
constexpr std::size_t kStuckLength = 100;
constexpr std::size_t kRecording = 3000;

// Random bytes with 100 zeros from kStuckAt on; the characters around the
// stretch and the first of its window are not zero, so the run is exactly
// 100 long and the window test (its first value counted) stays quiet.
std::string stuck_recording(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(kRecording, '\0');
    for (auto& b : bytes) b = char(1 + random() % 255);  // no zero but the stretch's
    for (std::size_t i = 0; i < kStuckLength; ++i) bytes[kStuckAt + i] = '\0';
    return bytes;
}

// The value of one "name value" line of the PC_STATS file.
std::optional<std::string> stat_of(const std::string& stats, const std::string& name) {
    std::istringstream in(stats);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
    return std::nullopt;
}

struct Result {
    runs::Run run;
    std::string stats;
};

Result kelvor_on(const std::string& com1, const std::optional<std::string>& health,
                 const std::string& end_ms, const support::TempDir& dir, bool trace = true) {
    runs::RunSetup setup;
    setup.args = {"1"};
    setup.com1 = com1;
    setup.keys = "esc, esc@" + end_ms;
    setup.parse_trace = trace;
    const std::string stats = dir.file("stats.txt");
    setup.extra = {{"PC_STATS", stats}, {"PC_HEALTH", health}};
    if (!trace) setup.extra.push_back({"PC_TRACE", "/dev/null"});
    Result r{runs::kelvor(setup, dir), ""};
    r.stats = support::read_file(stats).value_or("");
    return r;
}

TEST(Health, AStuckStretchIsOneRepetitionAlarmWhereItReachesTheCutoff) {
    const std::uint32_t seed = support::test_seed();
    SCOPED_TRACE(support::seed_note(seed));
    support::TempDir files;
    const std::string recording = files.write("stuck.bin", stuck_recording(seed));
    const std::string script = "script:1 2 0*10 3";
    struct Case {
        const char* what;
        std::string com1;
        std::optional<std::string> health;
        int alarms;      // repetition alarms
        int alarm_char;  // index of the character that raised the one alarm
        std::size_t tested;
        int bit_run;  // each bit's run alarms too at this length (the stretch holds every
                      // bit 100 long); 0: the bits are not tested
    };
    const Case cases[] = {
        {"replayed, tested by default: 7 in a row", "file:" + recording, std::nullopt, 1,
         kStuckAt + 6, kRecording, 46},
        {"replayed, PC_HEALTH=off", "file:" + recording, "off", 0, 0, 0, 0},
        {"replayed, claiming 4 bits: 13 in a row, no bit tested", "file:" + recording, "4", 1,
         kStuckAt + 12, kRecording, 0},
        {"replayed, 6 in a row at alpha 2^-40", "file:" + recording, "8,alpha=2^-40", 1,
         kStuckAt + 5, kRecording, 41},
        // Test fixtures repeat on purpose: only tested when asked.
        {"scripted, untested by default", script, std::nullopt, 0, 0, 0, 0},
        {"scripted, PC_HEALTH given", script, "8", 1, 2 + 6, 13, 0},
        {"scripted, 10 in a row pass at 1 bit", script, "1", 0, 0, 13, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        const auto r = kelvor_on(c.com1, c.health, "4000", dir);
        // A run whose source raised an alarm ends with a status of its own.
        const int status = c.alarms ? 65 : 0;
        ASSERT_TRUE(r.run.result.exited && r.run.result.exit_code == status)
            << r.run.result.describe() << "\n"
            << r.run.result.err;
        ASSERT_TRUE(r.run.trace_error.empty()) << r.run.trace_error;
        EXPECT_EQ(stat_of(r.stats, "COM1_health_rct"), std::to_string(c.alarms)) << r.stats;
        EXPECT_EQ(stat_of(r.stats, "COM1_health_apt"), "0") << r.stats;
        EXPECT_EQ(stat_of(r.stats, "COM1_health_tested"), std::to_string(c.tested)) << r.stats;
        const auto said = runs::lines_with(r.run.result.err, "health");
        const auto traced = runs::events_of(r.run.trace, "health");
        if (c.alarms == 0) {
            EXPECT_TRUE(said.empty()) << r.run.result.err;
            EXPECT_TRUE(traced.empty());
            continue;
        }
        // Said at once, with the run time of the character (virtual: no wall
        // time), and counted at the end.
        ASSERT_EQ(said.size(), c.bit_run ? 10u : 2u) << r.run.result.err;
        const int cutoff = c.alarm_char - int(c.com1.starts_with("file:") ? kStuckAt : 2) + 1;
        EXPECT_TRUE(std::regex_match(
            said[0], std::regex("pc: COM1: health: the value 0x00 came " + std::to_string(cutoff) +
                                " times in a row at [0-9]+\\.[0-9] s "
                                "into the run: the source may be stuck")))
            << said[0];
        const std::string summary =
            "pc: COM1: health: 1 repetition count alarm and 0 adaptive proportion alarms" +
            (c.bit_run ? std::string("; bit 0: 1 repetition count, 0 adaptive proportion and 0 "
                                     "balance alarms; bit 1: ")
                       : " in " + std::to_string(c.tested) + " characters tested");
        EXPECT_EQ(said.back().rfind(summary, 0), 0u) << said.back();
        // The alarm is traced with the character that raised it, at its time.
        std::vector<std::string> expected_trace = {"COM1 rct 0x00"};
        for (int bit = 0; c.bit_run && bit < 8; ++bit) {
            EXPECT_TRUE(std::regex_match(
                said[std::size_t(bit) + 1],
                std::regex("pc: COM1: health: bit [0-7] was 0 in " + std::to_string(c.bit_run) +
                           " characters in a row at "
                           "[0-9]+\\.[0-9] s into the run: the bit may be stuck")))
                << said[std::size_t(bit) + 1];
            EXPECT_EQ(stat_of(r.stats, "COM1_bit" + std::to_string(bit) + "_rct"), "1");
        }
        std::vector<std::string> byte_traced;
        for (const auto& t : traced)
            if (t.find(" bit") == std::string::npos) byte_traced.push_back(t);
        ASSERT_EQ(byte_traced, expected_trace);
        EXPECT_EQ(traced.size(), c.bit_run ? 9u : 1u);
        const auto rx = r.run.trace.all("rx");
        ASSERT_GT(rx.size(), std::size_t(c.alarm_char));
        const auto at = r.run.trace.first("health");
        ASSERT_TRUE(at);
        EXPECT_EQ(r.run.trace[*at].time_us, rx[std::size_t(c.alarm_char)].time_us);
        const auto next_rx = r.run.trace.first("rx", *at);
        ASSERT_TRUE(next_rx);
        EXPECT_GT(r.run.trace[*next_rx].time_us, rx[std::size_t(c.alarm_char)].time_us);
        // The said run time is that character's.
        char run_time[32];
        std::snprintf(run_time, sizeof run_time, " at %.1f s ",
                      rx[std::size_t(c.alarm_char)].time_us / 1e6);
        EXPECT_NE(said[0].find(run_time), std::string::npos) << said[0] << " vs" << run_time;
    }
}

// Sound sources: the simulated one for a minute (at the programs' 9600 baud
// and at 1 MB/s) and 2 MB of the system's entropy replayed raise no alarm;
// every character is tested and each bit is about half ones.
TEST(Health, SoundSourcesRaiseNoAlarm) {
    support::TempDir files;
    std::string entropy;
    {
        std::ifstream random("/dev/urandom", std::ios::binary);
        entropy.resize(2 << 20);
        ASSERT_TRUE(random.read(entropy.data(), std::streamsize(entropy.size())));
    }
    const std::string recording = files.write("entropy.bin", entropy);
    struct Case {
        const char* what;
        std::string com1;
        std::string end_ms;
    };
    const Case cases[] = {
        {"simulated, 60 s at 9600 baud", "sim", "60000"},
        {"simulated, 60 s at 1 MB/s", "sim:baud=10000000", "60000"},
        {"2 MB of the system's entropy", "file:" + recording, "2200000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        const auto r = kelvor_on(c.com1, std::nullopt, c.end_ms, dir, false);
        ASSERT_TRUE(r.run.result.exited && r.run.result.exit_code == 0)
            << r.run.result.describe() << "\n"
            << r.run.result.err;
        EXPECT_EQ(runs::lines_with(r.run.result.err, "health"), std::vector<std::string>{})
            << r.run.result.err;
        EXPECT_EQ(stat_of(r.stats, "COM1_health_rct"), "0") << r.stats;
        EXPECT_EQ(stat_of(r.stats, "COM1_health_apt"), "0") << r.stats;
        const auto received = stat_of(r.stats, "COM1_received");
        ASSERT_TRUE(received) << r.stats;
        EXPECT_EQ(stat_of(r.stats, "COM1_health_tested"), received);
        EXPECT_GE(std::stoull(*received), 57'000u);
        if (c.com1.starts_with("file:")) {
            EXPECT_EQ(*received, std::to_string(entropy.size()));
        }
        for (int bit = 0; bit < 8; ++bit) {
            const auto z = stat_of(r.stats, "COM1_bit" + std::to_string(bit) + "_z");
            ASSERT_TRUE(z) << "bit " << bit << "\n" << r.stats;
            // Beyond 6 sigma once in half a billion runs of a sound source.
            EXPECT_LT(std::fabs(std::stod(*z)), 6.0) << "bit " << bit;
        }
    }
}

}  // namespace
