// PC_TRANSCRIPT: the screen's text as data. Every text drawn on the graphics
// screen is there with the place, colour and time it was drawn at, and the
// console's lines put back together are exactly what the program wrote.
#include <gtest/gtest.h>

#include <cmath>

#include "runs/run_helpers.h"

namespace {

struct Transcribed {
    runs::Run run;
    support::TraceFile transcript;  // the same layout as a trace, times in seconds
};

Transcribed transcribed(const char* binary, runs::RunSetup setup, const support::TempDir& dir) {
    Transcribed t;
    setup.extra.push_back({"PC_TRANSCRIPT", dir.file("transcript.txt")});
    t.run = runs::run_program(binary, setup, dir);
    EXPECT_TRUE(t.run.result.succeeded()) << t.run.result.describe() << "\n" << t.run.result.err;
    std::string error;
    auto parsed = support::TraceFile::read(dir.file("transcript.txt"), &error);
    EXPECT_TRUE(parsed) << error;
    if (parsed) t.transcript = std::move(*parsed);
    return t;
}

// Each drawn text (from the trace) as the transcript must have it: place,
// the colour set last before it, the text, and the time in microseconds.
struct Drawn {
    std::string item;
    double time_us;
};

std::vector<Drawn> drawn_texts(const support::TraceFile& trace) {
    std::vector<Drawn> out;
    std::string colour = "15";  // graphics starts in colour 15
    for (const auto& e : trace.events()) {
        if (e.event == "setcolor") colour = e.args[0];
        if (e.event == "outtextxy")
            out.push_back(
                {e.args[0] + " " + e.args[1] + " colour " + colour + " " + e.args[2], e.time_us});
    }
    return out;
}

void expect_screen_items(const Transcribed& t) {
    const auto drawn = drawn_texts(t.run.trace);
    const auto items = t.transcript.all("screen");
    ASSERT_EQ(items.size(), drawn.size());
    ASSERT_FALSE(drawn.empty());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const auto& a = items[i].args;
        ASSERT_EQ(a.size(), 5u);
        EXPECT_EQ(a[0] + " " + a[1] + " " + a[2] + " " + a[3] + " " + a[4], drawn[i].item);
        EXPECT_NEAR(items[i].time_us * 1e6, drawn[i].time_us, 1.0) << drawn[i].item;
    }
}

TEST(Transcript, OrvanesReportIsOneGrepAway) {
    support::TempDir dir;
    auto t = transcribed(
        ORVANE_BIN, {.args = {"1", "50", "20"}, .keys = "enter@100, x@wait", .com1 = "sim:seed=11"},
        dir);
    expect_screen_items(t);
    // The prompt, its erasing in the background colour, the three report lines.
    const auto texts = t.run.trace.outtextxy_texts();
    ASSERT_EQ(texts.size(), 5u);
    const auto items = t.transcript.all("screen");
    EXPECT_EQ(items[1].args[3], "0") << "the prompt is erased in colour 0";
    EXPECT_EQ(items[2].args[4], "number of trials : 50");
    EXPECT_EQ(items[4].args[4].rfind("Z score          : ", 0), 0u);
    // The report comes after the 50 paced trials.
    EXPECT_GT(items[2].time_us, 50 * 0.020);
    EXPECT_EQ(t.transcript.all("console").size(), 0u) << "orvane writes no console line in a run";
}

TEST(Transcript, ConsoleLinesAreWhatTheProgramWrote) {
    struct Case {
        const char* name;
        const char* binary;
        runs::RunSetup setup;
        std::size_t screen_texts;
    };
    const Case cases[] = {
        {"kelvor's bytes and histogram",
         KELVOR_BIN,
         {.args = {"1"},
          .keys = "a@400, b@450, esc@500, esc@900",
          .com1 = "script:@350 7 @420 0x09 @470 200 +100 1*50"},
         2},
        {"orvane's usage text", ORVANE_BIN, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto t = transcribed(c.binary, c.setup, dir);
        // A console item starts a line, a console+ item goes on with it.
        std::string console;
        bool first = true;
        for (const auto& e : t.transcript.events()) {
            if (e.event == "console") console += (first ? "" : "\n") + e.args[0];
            if (e.event == "console+") console += e.args[0];
            if (e.event == "console") first = false;
        }
        std::string out = t.run.result.out;
        if (!out.empty() && out.back() == '\n') out.pop_back();  // a last line that ended
        EXPECT_EQ(console, out);
        EXPECT_EQ(t.transcript.all("screen").size(), c.screen_texts);
        if (c.screen_texts) expect_screen_items(t);
        double last = 0;
        for (const auto& e : t.transcript.events()) {
            EXPECT_GE(e.time_us, last) << "line " << e.line;
            last = e.time_us;
        }
    }
}

// Each key the program read is in the transcript, at the time it read it
// (as the trace's getch), Escape as `esc`: a run ended early reads so, though
// orvane's report says the number of trials asked for.
TEST(Transcript, KeysTheProgramReadShowHowTheRunEnded) {
    struct Case {
        const char* name;
        const char* binary;
        runs::RunSetup setup;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"orvane ended by Escape after 3 of 100 trials",
         ORVANE_BIN,
         {.args = {"1", "100", "10"}, .keys = "enter@1000, esc@1025, x@wait", .com1 = "sim:seed=3"},
         {"13", "esc", "120"}},
        {"orvane's full run",
         ORVANE_BIN,
         {.args = {"1", "3", "10"}, .keys = "a@900, enter@1000, x@wait", .com1 = "sim:seed=3"},
         {"97", "13", "120"}},
        {"kelvor's bytes and histogram",
         KELVOR_BIN,
         {.args = {"1"},
          .keys = "a@400, esc@500, esc@900",
          .com1 = "script:@350 7 @420 9 @470 200"},
         {"97", "esc", "esc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto t = transcribed(c.binary, c.setup, dir);
        const auto keys = t.transcript.all("key");
        const auto getch = t.run.trace.all("getch");
        std::vector<std::string> read;
        for (const auto& k : keys) read.push_back(k.args.at(0));
        EXPECT_EQ(read, c.keys);
        ASSERT_EQ(keys.size(), getch.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            EXPECT_NEAR(keys[i].time_us * 1e6, getch[i].time_us, 1.0) << "key " << i;
    }
    // The early end comes before the report that names 100 trials.
    support::TempDir dir;
    auto t = transcribed(ORVANE_BIN, cases[0].setup, dir);
    std::vector<std::string> order;
    for (const auto& e : t.transcript.events()) {
        if (e.event == "key") order.push_back("key " + e.args.at(0));
        if (e.event == "screen" && e.args.back().starts_with("number of trials"))
            order.push_back(e.args.back());
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"key 13", "key esc", "number of trials : 100", "key 120"}));
}

}  // namespace
