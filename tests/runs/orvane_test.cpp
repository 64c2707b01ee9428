// orvane from start to report, as whole runs in virtual time.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "runs/run_helpers.h"
#include "support/image_checks.h"

namespace {

using runs::orvane;
using runs::RunSetup;
using support::corners;

// Runs orvane, and in the Graphics tests also kelvor, as whole programs with scripted arguments,
// timed keys and serial bytes, then checks their exit status, output, trace of events or final
// picture. Serial input is built backwards from the wanted walk: repeat makes steps, walk turns
// them into bytes, and trial_bytes gives each byte its time. trial_circles goes the other way and
// reads the walk out of the trace. Key and byte times have to fit together, since trials are
// counted from Enter at 1000 ms. Every run gets its own TempDir, so no state passes between cases.
constexpr std::uint32_t kForeground = 0x000000;  // colour 15 after the palette swap
constexpr std::uint32_t kBackground = 0xAAAAFF;  // colour 0: EGA value 15

// A line that sends, for trial k (from 1), bytes[k-1] 5 ms before that trial
// reads the port, with trials every `period_ms` from Enter at 1000 ms.
std::string trial_bytes(const std::vector<int>& bytes, int period_ms = 10) {
    // With the default period, bytes {4, 0} give "script: @995 4 @1005 0", for reads at 1000 and
    // 1010 ms. The period has to equal the msec argument of the run, or the bytes drift away from
    // the trials that should read them. The first byte is due before Enter, so it is already there
    // for trial 1.
    std::ostringstream s;
    s << "script:";
    for (std::size_t k = 0; k < bytes.size(); ++k)
        s << " @" << 995 + int(k) * period_ms << " " << bytes[k];
    return s.str();
}

// Bytes that move the walk up (+1) or down (-1) in trial k: the sign of a
// set bit 2 is -1 in odd trials and +1 in even ones.
std::vector<int> walk(const std::vector<int>& steps) {
    std::vector<int> bytes;
    // The index counts from 0 and trials from 1, so an even i is an odd trial. Two steps up, {+1,
    // +1}, become {0x00, 0x04}, and two steps down become {0x04, 0x00}. A byte therefore has its
    // meaning only at its own place: moving the result by one trial turns every step round.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool odd = (i % 2) == 0;
        const bool set = odd ? steps[i] < 0 : steps[i] > 0;
        bytes.push_back(set ? 0x04 : 0x00);
    }
    return bytes;
}

std::vector<int> repeat(int step, int n) { return std::vector<int>(std::size_t(n), step); }

// Joins two lists in order; taking a by value leaves the caller's left operand as it was. It
// serves for steps and for bytes alike, but the order of work matters: steps joined before walk
// get the right parity throughout, while bytes added after walk are read with the parity of the
// trial they land on.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(OrvaneStart, WrongArgumentCountShowsUsageOnly) {
    // The program wants exactly three arguments, so the cases cover none, one and two as well as
    // four and five. Each must still exit successfully, having touched neither the serial port nor
    // graphics.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"1"}, {"1", "100"}, {"1", "100", "50", "x"}, {"1", "2", "3", "4", "5"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        support::TempDir dir;
        auto run = orvane({.args = args}, dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe();
        EXPECT_EQ(run.result.out, "\norvane [com] [number of trials] [msec between trials]\n");
        EXPECT_EQ(run.trace.all("clrscr").size(), 1u);
        EXPECT_TRUE(run.trace.all("out").empty());
        EXPECT_TRUE(run.trace.all("in").empty());
        EXPECT_TRUE(run.trace.all("initgraph").empty());
    }
}

TEST(OrvaneStart, ProgramsTheUartThenShowsTheStartScreen) {
    struct Case {
        std::string port;
        std::string base;  // the line control register's address, for the first write
    };
    // Only the number 1 selects the 0x3F8 port, and everything else gets 0x2F8. 65537 counts as 1
    // because it is 65536 + 1, and only the low 16 bits survive.
    for (const Case& c : std::vector<Case>{{"1", "0x3F"},
                                           {"65537", "0x3F"},
                                           {"2", "0x2F"},
                                           {"0", "0x2F"},
                                           {"9", "0x2F"},
                                           {"x", "0x2F"}}) {
        SCOPED_TRACE(c.port);
        support::TempDir dir;
        auto run =
            orvane({.args = {c.port, "100", "50"},
                    .keys = "x@500, space@600, ctrl-c@1000"},  // no Enter: the prompt stays up
                   dir);
        EXPECT_TRUE(run.result.exited && run.result.exit_code == 130) << run.result.describe();

        // base lacks the last hex digit, so "0x3F" + "B" names register 0x3FB. The order matters
        // to the UART: 0x80 opens the divisor latch, 0x0C and 0x00 set the divisor to 12 (115200 /
        // 12 = 9600 baud), and 0x03 closes the latch again while choosing 8 data bits, no parity
        // and one stop bit. Without that last step, offset 0 would not be the data register.
        const std::vector<std::string> expected = {c.base + "B 0x80", c.base + "8 0x0C",
                                                   c.base + "9 0x00", c.base + "B 0x03",
                                                   c.base + "C 0x0A"};
        EXPECT_EQ(runs::events_of(run.trace, "out"), expected);
        auto last_out = run.trace.first("out");
        // Four steps on from the first write reach the fifth and last one, so the delay looked for
        // next is one that follows the whole set-up and not one between two writes.
        for (int i = 0; i < 4; ++i) last_out = run.trace.first_after("out", *last_out);
        auto pause = run.trace.first_after("delay", *last_out);
        ASSERT_TRUE(pause);
        EXPECT_EQ(run.trace[*pause].args[0], "300");
        auto graphics = run.trace.first("initgraph");
        ASSERT_TRUE(graphics);
        EXPECT_GT(*graphics, *pause);
        // Trace times are in microseconds, so this is the 300 ms pause: graphics may not start
        // before it has passed in full.
        EXPECT_GE(run.trace[*graphics].time_us, 300'000.0);
        // Keys other than Enter were read and the prompt was never erased.
        EXPECT_EQ(runs::events_of(run.trace, "getch"), (std::vector<std::string>{"120", "32"}));
        EXPECT_EQ(run.trace.outtextxy_texts(), (std::vector<std::string>{"ENTER TO START"}));
    }
}

TEST(OrvaneStart, StartScreenPicture) {
    support::TempDir dir;
    auto run = orvane({.args = {"1", "100", "50"}, .keys = "ctrl-c@1000"}, dir);
    auto shot = runs::snapshot_of(run);
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, 640);
    ASSERT_EQ(shot->height, 480);
    // Squared distance from the screen's centre, compared with squared radii to stay in whole
    // numbers. The start disc has radius 40. Points up to 39 away must be foreground and points
    // beyond 41 background, which leaves the ring between them unchecked, where the exact pixels
    // depend on how the circle is rasterised.
    const auto d2 = [](int x, int y) { return (x - 320) * (x - 320) + (y - 240) * (y - 240); };
    // The box of the prompt: 14 characters of 8 pixels are 112 columns, 265 to 376, and 8 rows,
    // 396 to 403. The background check leaves it out, and the last check only asks that enough of
    // it is lit.
    const auto in_text = [](int x, int y) { return x >= 265 && x <= 376 && y >= 396 && y <= 403; };
    const support::Region screen = corners(0, 0, 639, 479);
    ASSERT_TRUE(support::region_is(
        *shot, screen, kForeground, [&](int x, int y) { return d2(x, y) <= 39 * 39; },
        "inside the disc"));
    ASSERT_TRUE(support::region_is(
        *shot, screen, kBackground,
        [&](int x, int y) { return d2(x, y) > 41 * 41 && !in_text(x, y); },
        "off the disc's edge and the text"));
    EXPECT_TRUE(
        support::region_has_more_than(*shot, corners(265, 396, 376, 403), kForeground, 100));
}

// One whole run and the three report lines it must end with. bytes needs an entry only for trials
// that really take place, so a run cut short by Escape lists fewer than its requested count.
struct WalkCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<int> bytes;  // one per trial
    std::string keys;
    std::vector<std::string> report;
};

TEST(OrvaneReport, ExamplesFromWholeRuns) {
    const std::vector<WalkCase> cases = {
        {"100 trials ending at 50",
         {"1", "100", "10"},
         walk(repeat(+1, 10)) + std::vector<int>(90, 0x00),
         "enter@1000, x@3000",
         {"number of trials : 100", "dev              : 10", "Z score          : 1.000000"}},
        {"100 trials ending at 36",
         {"1", "100", "10"},
         walk(repeat(-1, 4)) + std::vector<int>(96, 0x04),
         "enter@1000, x@3000",
         {"number of trials : 100", "dev              : -4", "Z score          : -0.400000"}},
        {"1000 requested, Escape after 10 at 44",
         {"1", "1000", "10"},
         walk(repeat(+1, 4)) + std::vector<int>(6, 0xFB),
         "enter@1000, esc@1097, x@3000",
         {"number of trials : 1000", "dev              : 4", "Z score          : 0.126491"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto run = orvane({.args = c.args, .keys = c.keys, .com1 = trial_bytes(c.bytes)}, dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        auto texts = run.trace.outtextxy_texts();
        // The prompt is drawn twice, the second time to erase it, and the three report lines
        // follow. That is why the report starts at index 2.
        ASSERT_EQ(texts.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(texts.begin() + 2, texts.end()), c.report);
        // The report is drawn left-justified from column 230 on rows 400, 410, 420.
        auto lines = runs::events_of(run.trace, "outtextxy");
        EXPECT_EQ(lines[2].substr(0, 8), "230 400 ");
        EXPECT_EQ(lines[4].substr(0, 8), "230 420 ");
        // Left, cleared text screen.
        EXPECT_EQ(run.trace.all("closegraph").size(), 1u);
        EXPECT_EQ(run.trace.all("clrscr").size(), 2u);
        auto shot = runs::snapshot_of(run);
        ASSERT_TRUE(shot);
        // Room for 30 characters of 8 pixels on the three report rows; the 8-pixel letters reach
        // from 4 rows above row 400 to 3 below row 420.
        EXPECT_TRUE(support::region_has_more_than(*shot, corners(230, 396, 230 + 8 * 30 - 1, 423),
                                                  kForeground, 300));
    }
}

// Radius and colour of each trial's circle, as "colour radius".
std::vector<std::string> trial_circles(const support::TraceFile& trace) {
    std::vector<std::string> out;
    auto start = trace.first("getch");  // Enter
    if (!start) return out;
    std::string colour = "15";
    for (std::size_t i = *start; i < trace.size(); ++i) {
        const auto& e = trace[i];
        if (e.event == "setcolor") colour = e.args[0];
        if (e.event == "circle") out.push_back(colour + " " + e.args[2]);
        // The report sets its text justification before it writes, so this event marks the end of
        // the trials.
        if (e.event == "settextjustify") break;  // the report
    }
    return out;
}

TEST(OrvaneTrials, AlternatingSignAndBit2) {
    struct Case {
        const char* name;
        std::string com1;
        std::vector<std::string> circles;
        // Expected exit status; only the silent line needs one other than 0.
        int status = 0;
    };
    const std::vector<Case> cases = {
        // Bit 2 set: -1 in odd trials, +1 in even: 39, 40, 39, 40.
        {"bit 2 always set", "script:@900 0x04", {"0 40", "15 40", "0 40", "15 40"}},
        // Bit 2 clear: +1, -1: 41, 40, 41, 40.
        {"bit 2 always clear", "script:@900 0x00", {"15 41", "0 41", "15 41", "0 41"}},
        {"other bits have no influence", "script:@900 0xFB", {"15 41", "0 41", "15 41", "0 41"}},
        // The program's own walk, from no data: the run says it is none.
        {"a silent line rereads the held byte", "silent", {"15 41", "0 41", "15 41", "0 41"}, 66},
        {"up every trial", trial_bytes(walk(repeat(+1, 4))), {"15 41", "15 42", "15 43", "15 44"}},
        {"down every trial", trial_bytes(walk(repeat(-1, 4))), {"0 40", "0 39", "0 38", "0 37"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto run =
            orvane({.args = {"1", "4", "10"}, .keys = "enter@1000, x@3000", .com1 = c.com1}, dir);
        ASSERT_TRUE(run.result.exited && run.result.exit_code == c.status)
            << run.result.describe() << "\n"
            << run.result.err;
        EXPECT_EQ(trial_circles(run.trace), c.circles);
        // One pause of msec after every trial.
        EXPECT_EQ(runs::events_of(run.trace, "delay"),
                  (std::vector<std::string>{"300", "10", "10", "10", "10"}));
    }
}

// Forty steps down bring the radius to 0 and the walk goes on to -5. Below zero the circles are
// drawn with radius 0, and that changes the centre's four neighbours but not the centre itself.
TEST(OrvaneTrials, BelowZeroOnlyTheFourPixelsNextToTheCentreChange) {
    struct Case {
        const char* name;
        std::vector<int> steps;
        std::uint32_t next_to_centre;
        std::string last_circle;
    };
    const std::vector<Case> cases = {
        {"ends going down", repeat(-1, 45), kBackground, "0 0"},
        {"ends going up", repeat(-1, 45) + repeat(+1, 1), kForeground, "15 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto run = orvane({.args = {"1", std::to_string(c.steps.size()), "10"},
                           .keys = "enter@1000, x@3000",
                           .com1 = trial_bytes(walk(c.steps))},
                          dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe();
        auto circles = trial_circles(run.trace);
        ASSERT_FALSE(circles.empty());
        EXPECT_EQ(circles.back(), c.last_circle);
        auto shot = runs::snapshot_of(run);
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->at(320, 240), kForeground) << "the centre keeps the start disc's colour";
        // Each region is a single pixel, so the four neighbours are checked one by one for the
        // colour of the last step.
        for (auto [x, y] : {std::pair{319, 240}, {321, 240}, {320, 239}, {320, 241}})
            EXPECT_TRUE(support::region_is(*shot, corners(x, y, x, y), c.next_to_centre));
        // Index 3 is the deviation line, after two prompts and the count. It must show a minus
        // sign, which proves that the walk is not held at zero.
        EXPECT_NE(run.trace.outtextxy_texts().at(3).find("dev              : -"),
                  std::string::npos);
    }
}

TEST(OrvaneTrials, KeysDuringAndAroundTheRun) {
    struct Case {
        const char* name;
        std::string keys;
        std::size_t trials;         // circles drawn after Enter
        // An upper limit a little past the key meant to close the report: 5.1 s for x at 5000 ms,
        // 1.1 s for x at 1035 ms.
        double report_ends_before;  // the run's last event, in microseconds
    };
    const std::vector<Case> cases = {
        {"escape waiting before the first trial", "enter@1000, esc@1000, x@5000", 0, 5'100'000},
        {"other keys are dropped", "enter@1000, a@1015, b@1025, x@5000", 4, 5'100'000},
        {"a key left from the last pause ends the report at once", "enter@1000, x@1035", 4,
         1'100'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto run =
            orvane({.args = {"1", "4", "10"}, .keys = c.keys, .com1 = "script:@900 0x04"}, dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        EXPECT_EQ(trial_circles(run.trace).size(), c.trials);
        EXPECT_LT(run.trace.events().back().time_us, c.report_ends_before);
        // The count shown is the one asked for, so it is 4 even where Escape came before the first
        // trial.
        EXPECT_EQ(run.trace.outtextxy_texts().at(2), "number of trials : 4");
    }
}

TEST(OrvaneReport, UndefinedZScores) {
    struct Case {
        const char* name;
        std::string trials;
        std::string count_line;
        bool domain_error;
    };
    // Both counts run no trial, so the deviation is 0 and Z has no value: 0 / sqrt(0) in the first
    // case, the root of a negative number in the second. Only the second reports a domain error.
    // No serial input is set up, since nothing would read it.
    const std::vector<Case> cases = {
        {"no trials", "abc", "number of trials : 0", false},
        {"negative count", "-5", "number of trials : -5", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto run = orvane({.args = {"1", c.trials, "10"}, .keys = "enter@1000, x@2000"}, dir);
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        EXPECT_EQ(run.trace.outtextxy_texts(),
                  (std::vector<std::string>{"ENTER TO START", "ENTER TO START", c.count_line,
                                            "dev              : 0",
                                            "Z score          : nan (undefined)"}));
        EXPECT_EQ(run.result.err.find("sqrt: DOMAIN error") != std::string::npos, c.domain_error)
            << run.result.err;
        EXPECT_TRUE(trial_circles(run.trace).empty());
    }
}

TEST(OrvaneReport, LargestCountRunsUntilEscape) {
    support::TempDir dir;
    // With a pause of 0 the trials follow one another closely, and Escape 200 ms after Enter stops
    // them long before the requested count.
    auto run = orvane({.args = {"1", "2147483647", "0"},
                       .keys = "enter@1000, esc@1200, x@2000",
                       .com1 = "sim:seed=3"},
                      dir);
    ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
    auto texts = run.trace.outtextxy_texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[2], "number of trials : 2147483647");
    // The label "dev              : " is 19 characters long, so the number starts there. Taking
    // the deviation from the screen lets Z be checked without knowing which bytes the run
    // received.
    const int dev = std::stoi(texts[3].substr(19));
    char z[64];
    // The division is done in long double and rounded to double only for printing, so that the
    // last of the six decimals can be compared as text.
    std::snprintf(z, sizeof z, "Z score          : %f",
                  double((long double)dev / std::sqrt(2147483647.0L)));
    EXPECT_EQ(texts[4], z);
    EXPECT_GT(trial_circles(run.trace).size(), 1000u);
}

TEST(OrvaneTrials, AMillionTrialsAgreeWithTheTrace) {
    support::TempDir dir;
    auto run = orvane({.args = {"1", "1000000", "0"},
                       .keys = "enter@1000, x@100000000",
                       .com1 = "sim:seed=11,baud=115200",
                       .timeout_ms = 120'000,
                       .parse_trace = false},
                      dir);
    ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
    // Recompute the walk from the bytes the trials read.
    std::ifstream trace(dir.file("trace.txt"));
    std::string line;
    // sign starts at +1 but is flipped before use, so trial 1 works with -1. A set bit 2 then
    // gives -1 there and +1 in trial 2, the same rule that walk encodes.
    long long ro = 40, sign = 1, trials = 0;
    bool started = false;
    std::vector<std::string> texts;
    while (std::getline(trace, line)) {
        // Texts are gathered before the test for Enter, because the first prompt is drawn before
        // that key and belongs to the five expected. The text lies between the first quote and the
        // closing one at the end of the line, hence the length minus 2.
        if (line.find(" outtextxy ") != std::string::npos) {
            const auto q = line.find('"');
            texts.push_back(line.substr(q + 1, line.size() - q - 2));
        }
        if (!started) {
            // 13 is the code of Enter. Port reads before it are no trials and must not move the
            // walk.
            started = line.find(" getch 13") != std::string::npos;
            continue;
        }
        const auto at = line.find(" in 0x3F8 0x");
        if (at == std::string::npos) continue;
        // The searched text is 12 characters long and ends in "0x", so the hex digits start right
        // after it.
        const int byte = std::stoi(line.substr(at + 12), nullptr, 16);
        sign = -sign;
        ro += (byte & 4) ? sign : -sign;
        ++trials;
    }
    EXPECT_EQ(trials, 1000000);
    char z[64];
    std::snprintf(z, sizeof z, "Z score          : %f",
                  double((long double)(ro - 40) / std::sqrt(1000000.0L)));
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[3], "dev              : " + std::to_string(ro - 40));
    EXPECT_EQ(texts[4], z);
}

// A window asked for: the message says why (naming the display that could
// not be opened) and gives the command that runs the same headless, leaving
// a picture.
TEST(Graphics, WithoutADisplayTheFirstDrawingCallEndsTheProgram) {
    struct Case {
        const char* name;
        const char* binary;
        RunSetup setup;
        // What the program prints before it first draws. kelvor has already shown its heading and
        // the received 7 by then, while orvane has printed nothing.
        std::string out_before;
        std::string first_call;
        // Empty means that DISPLAY is removed from the environment, which is a different case from
        // a display that is named but cannot be opened.
        std::optional<std::string> display;
        std::string reason;
    };
    const RunSetup orvane_run{.args = {"1", "10", "10"}, .keys = "enter@1000"};
    const RunSetup kelvor_run{.args = {"1"}, .keys = "esc@400", .com1 = "script:@350 7"};
    const std::string kelvor_out = "COM1: 9600,n,8,1\npress escape to exit\n\n7";
    const std::vector<Case> cases = {
        {"orvane", ORVANE_BIN, orvane_run, "", "settextjustify", std::nullopt,
         "no display: DISPLAY is not set"},
        {"kelvor", KELVOR_BIN, kelvor_run, kelvor_out, "setcolor", std::nullopt,
         "no display: DISPLAY is not set"},
        // Nothing listens there.
        {"kelvor", KELVOR_BIN, kelvor_run, kelvor_out, "setcolor", ":31999", "DISPLAY=:31999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " DISPLAY=" + c.display.value_or("(unset)"));
        support::TempDir dir;
        RunSetup setup = c.setup;
        // These settings override what the test process inherited. SDL_VIDEODRIVER is removed
        // because SDL would let it choose the video driver, and the outcome would then depend on
        // the machine.
        setup.extra = {
            {"PC_DISPLAY", "window"}, {"DISPLAY", c.display}, {"SDL_VIDEODRIVER", std::nullopt}};
        auto run = runs::run_program(c.binary, setup, dir);
        EXPECT_TRUE(run.result.exited && run.result.exit_code == 255) << run.result.describe();
        EXPECT_EQ(run.result.out,
                  c.out_before + "\nBGI Error: Graphics not initialized (use 'initgraph')\n\n");
        EXPECT_NE(run.result.err.find("graphics cannot be entered: "), std::string::npos)
            << run.result.err;
        EXPECT_NE(run.result.err.find(c.reason), std::string::npos) << run.result.err;
        // The suggested command is rebuilt from this run's snapshot path, program and arguments.
        // The newline in the search below makes sure that nothing follows the last argument.
        std::string command = "PC_DISPLAY=headless PC_SNAPSHOT=" + run.snapshot + " " + c.binary;
        for (const auto& a : setup.args) command += " " + a;
        EXPECT_NE(run.result.err.find(command + "\n"), std::string::npos) << run.result.err;
        ASSERT_FALSE(run.trace.events().empty());
        auto last = run.trace.first("exit");
        ASSERT_TRUE(last);
        // The event just before the exit must be the first drawing call, so the program neither
        // fails earlier nor draws on after it.
        EXPECT_EQ(run.trace[*last - 1].event, c.first_call);
    }
}

// No display asked for, none named, standard output no terminal (a pipe
// here): the run goes on headless, and says that the picture is not shown
// unless a snapshot keeps it.
TEST(Graphics, WithNoDisplayNorTerminalTheRunGoesOnHeadless) {
    const std::string note =
        "no display, and standard output is no terminal: the picture is not shown";
    for (const bool snapshot : {false, true}) {
        SCOPED_TRACE(snapshot ? "with a snapshot" : "without a snapshot");
        support::TempDir dir;
        RunSetup setup{.args = {"1"}, .keys = "esc@400, esc@800", .com1 = "script:@350 7 9"};
        setup.extra = {{"PC_DISPLAY", std::nullopt},
                       {"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt}};
        // The run is given a snapshot path unless this entry removes it, so only one of the two
        // passes takes it away.
        if (!snapshot) setup.extra.push_back({"PC_SNAPSHOT", std::nullopt});
        auto run = runs::run_program(KELVOR_BIN, setup, dir);
        EXPECT_TRUE(run.result.exited && run.result.exit_code == 0) << run.result.describe();
        // Compares two truths, so it fails both when the note is missing without a snapshot and
        // when it appears although a snapshot keeps the picture.
        EXPECT_EQ(run.result.err.find(note) != std::string::npos, !snapshot) << run.result.err;
        const auto graphics = run.trace.first("graphics");
        ASSERT_TRUE(graphics) << run.result.err;
        EXPECT_EQ(run.trace[*graphics].args.back(), "headless");
    }
}

}  // namespace

namespace {

// A prompt that waits for Enter could never end once the script is empty, so the run stops with
// status 86 and a message. In the second case x and y are read and ignored first. The single
// prompt text shows that the trials never began, as a start would have drawn it again to erase it.
TEST(ScriptedKeyboard, RunningOutOfKeysEndsTheRunPlainly) {
    struct Case {
        const char* name;
        std::string keys;
    };
    for (const Case& c :
         {Case{"nothing scripted", ""}, Case{"keys used up at the prompt", "x@500, y@600"}}) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        auto run = orvane({.args = {"1", "10", "10"}, .keys = c.keys}, dir);
        EXPECT_TRUE(run.result.exited && run.result.exit_code == 86) << run.result.describe();
        EXPECT_NE(run.result.err.find("no key left"), std::string::npos) << run.result.err;
        EXPECT_EQ(run.trace.outtextxy_texts(), (std::vector<std::string>{"ENTER TO START"}));
    }
}

}  // namespace
