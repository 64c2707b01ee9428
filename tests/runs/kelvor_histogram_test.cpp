// kelvor's live histogram, as whole runs in virtual time.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "runs/run_helpers.h"
#include "support/image_checks.h"

namespace {

using runs::kelvor;
using runs::RunSetup;
using support::corners;

constexpr std::uint32_t kYellow = 0xFFFF55;
constexpr std::uint32_t kRed = 0xFF5555;
constexpr std::uint32_t kBlack = 0x000000;

// A pixel of a picture and the colour it must have.
struct Pixel {
    int x, y;
    std::uint32_t colour;
};
void expect_pixels(const support::Image& image, const std::vector<Pixel>& pixels) {
    for (const Pixel& p : pixels)
        EXPECT_EQ(support::colour_text(image.at(p.x, p.y)), support::colour_text(p.colour))
            << "at (" << p.x << ", " << p.y << ")";
}

// One byte for the text phase at 350 ms; Escape at 400 ms starts the
// histogram; `after` follows from 500 ms; Escape at `end_ms` ends the program.
RunSetup histogram(const std::string& after, const std::string& more_keys = "", int end_ms = 600) {
    RunSetup setup;
    setup.args = {"1"};
    setup.com1 = "script:@350 0xEE @500 " + after;
    setup.keys = "esc@400" + more_keys + ", esc@" + std::to_string(end_ms);
    return setup;
}

TEST(KelvorHistogram, ScreenAtEntry) {
    support::TempDir dir;
    auto run = kelvor(histogram("+1"), dir);
    ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
    auto lines = runs::events_of(run.trace, "line");
    ASSERT_EQ(lines.size(), 33u);
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(lines[std::size_t(i)],
                  "0 " + std::to_string(8 * i) + " 639 " + std::to_string(8 * i));
    EXPECT_EQ(runs::events_of(run.trace, "rectangle"), (std::vector<std::string>{"0 0 639 479"}));
    EXPECT_EQ(runs::events_of(run.trace, "outtextxy"),
              (std::vector<std::string>{"319 400 press space bar to reset",
                                        "319 420 press escape   to    end"}));
    auto image = runs::snapshot_of(run);
    ASSERT_TRUE(image);
    expect_pixels(*image, {{0, 300, kRed}, {639, 479, kRed}, {100, 256, kRed}, {100, 257, kBlack}});
    EXPECT_TRUE(support::region_has_more_than(*image, corners(224, 396, 415, 423), kRed, 200));
    const auto off_the_text = [](int x, int y) { return x < 224 || x > 415 || y < 396 || y > 423; };
    EXPECT_TRUE(support::region_is(*image, corners(1, 380, 638, 440), kBlack, off_the_text,
                                   "around the text"));
}

TEST(KelvorHistogram, BarsGrowOnePixelPerArrival) {
    support::TempDir dir;
    auto run = kelvor(histogram("0x41 0x42 0x41 0xFF 0x00"), dir);
    ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
    EXPECT_EQ(runs::events_of(run.trace, "putpixel"),
              (std::vector<std::string>{"1 65 14", "1 66 14", "2 65 14", "1 255 14", "1 0 14"}));
    auto image = runs::snapshot_of(run);
    ASSERT_TRUE(image);
    expect_pixels(*image, {{1, 65, kYellow},
                           {2, 65, kYellow},
                           {3, 65, kBlack},
                           {1, 66, kYellow},
                           {2, 66, kBlack},
                           {1, 0, kYellow},  // over the top grid line
                           {0, 0, kRed},
                           {1, 0xEE, kBlack}});  // the byte shown in the text phase is not counted
}

TEST(KelvorHistogram, CountsBeyondTheScreenAndTheWrap) {
    // 65536 arrivals of one value: x runs 1..639 on screen, 640..32767 off
    // its right edge, -32768..-1 off its left, and the last one wraps to 0.
    support::TempDir dir;
    auto setup = histogram("7*65536", "", 80'000);
    setup.parse_trace = false;
    auto run = kelvor(setup, dir);
    ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
    std::ifstream trace(dir.file("trace.txt"));
    std::string line;
    std::vector<long> xs;
    while (std::getline(trace, line)) {
        const auto at = line.find(" putpixel ");
        if (at == std::string::npos) continue;
        std::istringstream args(line.substr(at + 10));
        long x, y, c;
        args >> x >> y >> c;
        ASSERT_EQ(y, 7);
        ASSERT_EQ(c, 14);
        xs.push_back(x);
    }
    ASSERT_EQ(xs.size(), 65536u);
    EXPECT_EQ(xs[0], 1);
    EXPECT_EQ(xs[638], 639);
    EXPECT_EQ(xs[639], 640);
    EXPECT_EQ(xs[32766], 32767);
    EXPECT_EQ(xs[32767], -32768);
    EXPECT_EQ(xs[65534], -1);
    EXPECT_EQ(xs[65535], 0);
    auto image = runs::snapshot_of(run);
    ASSERT_TRUE(image);
    ASSERT_TRUE(support::region_is(*image, corners(0, 7, 639, 7), kYellow));
    expect_pixels(*image, {{5, 6, kBlack}, {5, 8, kRed}});
}

TEST(KelvorHistogram, SpaceResetsCountersAndScreen) {
    struct Case {
        const char* name;
        std::string key;
    };
    for (const Case& c :
         {Case{"space", "space@505"}, Case{"extended key with scan code 32", "alt-d@505"}}) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        // Two arrivals of 0x31 before the reset, one after.
        auto run = kelvor(histogram("0x31 0x31 @510 0x31", ", " + c.key), dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        EXPECT_EQ(runs::events_of(run.trace, "putpixel"),
                  (std::vector<std::string>{"1 49 14", "2 49 14", "1 49 14"}));
        EXPECT_EQ(run.trace.all("cleardevice").size(), 1u);
        EXPECT_EQ(run.trace.all("rectangle").size(), 2u);
        EXPECT_EQ(run.trace.all("line").size(), 66u);
        EXPECT_EQ(run.trace.all("outtextxy").size(), 2u) << "the instructions are not drawn again";
        auto image = runs::snapshot_of(run);
        ASSERT_TRUE(image);
        expect_pixels(*image, {{1, 49, kYellow}, {2, 49, kBlack}});
        ASSERT_TRUE(support::region_is(*image, corners(224, 396, 415, 423), kBlack));
    }
}

TEST(KelvorHistogram, LineErrorsEndTheProgramSilently) {
    struct Case {
        const char* name;
        std::string line;
        std::string cost;  // virtual cost of one call: a slow loop overruns
        std::vector<std::string> counted;
    };
    const std::vector<Case> cases = {
        {"break", "0x41 +2 break +2 0x42", "1000", {"1 65 14"}},
        // A pass takes 1.4 ms: the second of four back-to-back bytes is
        // overrun by the third before the loop asks again.
        {"overrun from a slow pass", "0x41 +5 0x50*4", "700000", {"1 65 14", "1 80 14"}},
        {"framing errors are not line errors", "ferr:0x41 +2 0x41", "1000", {"1 65 14", "2 65 14"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto setup = histogram(c.line, "", 1000);
        setup.extra = {{"PC_CLOCK", "virtual:cost=" + c.cost}};
        auto run = kelvor(setup, dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        EXPECT_EQ(runs::events_of(run.trace, "putpixel"), c.counted);
        EXPECT_EQ(run.result.out, "COM1: 9600,n,8,1\npress escape to exit\n\n238");
        EXPECT_EQ(run.trace.all("restorecrtmode").size(), 1u);
        if (std::string(c.name) != "framing errors are not line errors") {
            // Ended on the status read that showed the error: the byte that came
            // with it was never read.
            auto restore = run.trace.first("restorecrtmode");
            ASSERT_TRUE(restore);
            auto status = *restore - 1;
            ASSERT_EQ(run.trace[status].event, "in");
            EXPECT_EQ(run.trace[status].args[0], "0x3FD");
            EXPECT_NE(std::stoi(run.trace[status].args[1], nullptr, 16) & 0x12, 0);
            EXPECT_FALSE(run.trace.first("getch", status)) << "ended before the Escape";
        }
    }
}

TEST(KelvorHistogram, StaleErrorsAreDroppedAtEntryAndAfterClear) {
    struct Case {
        const char* name;
        std::string line;
        std::string keys;
        std::string cost;
        std::vector<std::string> counted;
    };
    const std::vector<Case> cases = {
        // Bytes pile up (overrun) while the program waits for the text phase's Escape.
        {"latched before entry",
         "script:@350 1 2 3 4 5 @500 0x41",
         "esc@400, esc@600",
         "1000",
         {"1 5 14", "1 65 14"}},
        // Two bytes complete while clear() redraws the screen on a slow machine.
        {"latched during clear",
         "script:@350 0xEE @500 0x41 @549.8 0x44 0x45 @600 0x46",
         "esc@400, space@550, esc@700",
         "100000",
         {"1 65 14", "1 69 14", "1 70 14"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto run = kelvor({.args = {"1"},
                           .keys = c.keys,
                           .com1 = c.line,
                           .extra = {{"PC_CLOCK", "virtual:cost=" + c.cost}}},
                          dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        EXPECT_EQ(runs::events_of(run.trace, "putpixel"), c.counted);
        // It ended by Escape, not by the error.
        EXPECT_EQ(runs::events_of(run.trace, "getch").back(), "27");
    }
}

}  // namespace
