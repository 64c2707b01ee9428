// The display back ends without an X server: the headless display, the
// window's refusal to open without a display, its title, and where the
// picture sits in a window of any size.
#include "pc/display/display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "pc/display/picture_fit.h"
#include "pc/display/sdl_window.h"
#include "support/scoped_env.h"

namespace {

using support::ScopedEnv;

// With both variables unset, open() has to succeed here with an empty why(), which is what makes
// this back end usable as the last resort on a machine with no display at all.
TEST(HeadlessDisplay, OpensWithoutAnyDisplay) {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    auto headless = pc::make_headless_display();
    const pc::Status opened = headless->open();
    EXPECT_TRUE(opened);
    EXPECT_EQ(opened.why(), "");
    // Closing twice in a row must be harmless, and a closed display must open again; the second
    // open() below depends on both.
    headless->close();
    headless->close();
    EXPECT_TRUE(headless->open());
    // Opening and closing alone count no frame, so the counter is still zero after two opens.
    EXPECT_EQ(headless->present_stats().frames, 0u);
}

// An empty variable counts the same as an unset one: both cases must give the same refusal, word
// for word, and the reason names DISPLAY alone even though WAYLAND_DISPLAY is missing too.
TEST(SdlWindow, RefusesToOpenWithoutDisplay) {
    struct Case {
        const char* name;
        const char* display;
        const char* wayland;
    };
    const Case cases[] = {
        {"both unset", nullptr, nullptr},
        {"both empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        pc::GraphicsKit kit;
        pc::KeyQueue keys;
        bool closed = false;
        // The lambda holds a reference to `closed`, so `closed` has to outlive the window. Locals
        // are destroyed in reverse order, hence the kit, the keys and the flag are declared before
        // it.
        auto window = pc::make_sdl_window(kit, keys, {{}, [&closed] { closed = true; }});
        const pc::Status opened = window->open();
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.why(), "no display: DISPLAY is not set");
        const pc::Status again = window->open();
        EXPECT_FALSE(again) << "a second attempt must fail the same way";
        EXPECT_EQ(again.why(), opened.why()) << "a second attempt must fail the same way";
        window->close();
        // A window that never opened must not report that it was closed: the callback stays
        // uncalled through two failed opens and a close().
        EXPECT_FALSE(closed);
        EXPECT_EQ(window->present_stats().frames, 0u);
    }
}

TEST(SdlWindow, ReportsWhySdlCouldNotReachTheDisplay) {
    // Nothing listens on this display number: the connection fails inside
    // SDL, and open() must say so on one line instead of hanging, dying or
    // settling for an off-screen driver that shows nothing.
    ScopedEnv display("DISPLAY", ":31999");
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    // SDL takes its video driver from this variable. A value left in the environment, such as
    // "dummy", could let SDL start with no display, and the failure wanted here would not happen.
    ScopedEnv driver("SDL_VIDEODRIVER", nullptr);
    pc::GraphicsKit kit;
    pc::KeyQueue keys;
    auto window = pc::make_sdl_window(kit, keys, {});
    const pc::Status opened = window->open();
    const std::string& why = opened.why();
    // ASSERT ends the test when the window did open, as the checks of the reason below mean
    // something only for a refusal.
    ASSERT_FALSE(opened);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(why.find('\n'), std::string::npos) << "reason: " << why;
    EXPECT_NE(why.find("SDL video"), std::string::npos) << "reason: " << why;
    window->close();
}

// The title says what arrives, measured, and names the port's own rate as
// such: a device followed beyond its port shows what it sends.
TEST(WindowTitle, NamesTheProgramTheSourceWhatArrivesAndTheLinesHealth) {
    struct Case {
        pc::WindowStatus status;
        const char* title;
    };
    const double nan = std::nan("");
    // A status as a real device gives it: sent_by_device turns "the source sends" into "the device
    // sends", and a port_baud other than zero adds the "baud port" part.
    const auto device = [](const char* source, double rate, std::uint64_t errors,
                           std::uint32_t baud) {
        pc::WindowStatus s{"kelvor", source, rate, errors};
        s.port_baud = baud;
        s.sent_by_device = true;
        return s;
    };
    pc::WindowStatus sim{"kelvor", "COM1: simulated random source (seed 5), not hardware", 959.6,
                         0};
    sim.port_baud = 9600;
    // Below 1000 the rate is rounded to whole bytes (959.6 gives 960 B/s, 12.4 gives 12 B/s);
    // above, it has one decimal, so 44012 gives 44.0 kB/s and 1000400 gives 1.0 MB/s. A rate that
    // is NaN or negative reads as 0. An empty program name becomes "graphics", and an empty source
    // drops out together with its dash.
    const Case cases[] = {
        {sim,
         "kelvor - COM1: simulated random source (seed 5), not hardware - 9600 baud port; the "
         "source sends 960 B/s, 0 line errors"},
        {device("COM1: pseudo-terminal /dev/pts/3, fed by another program", 44'012, 0, 9600),
         "kelvor - COM1: pseudo-terminal /dev/pts/3, fed by another program - 9600 baud port; "
         "the device sends 44.0 kB/s, 0 line errors"},
        {device("COM1: tty /dev/ttyACM0, hardware", 1'000'400, 0, 9600),
         "kelvor - COM1: tty /dev/ttyACM0, hardware - 9600 baud port; the device sends 1.0 MB/s, "
         "0 line errors"},
        {device("COM2: tty /dev/ttyUSB0, hardware", 12.4, 1, 115200),
         "kelvor - COM2: tty /dev/ttyUSB0, hardware - 115200 baud port; the device sends 12 B/s, "
         "1 line error"},
        {device("COM1: tty /dev/ttyUSB0, hardware", 1'900, 0, 9600),
         "kelvor - COM1: tty /dev/ttyUSB0, hardware - 9600 baud port; the device sends 1.9 kB/s, "
         "0 line errors"},
        {{"kelvor", "", 0, 2}, "kelvor - the source sends 0 B/s, 2 line errors"},
        {{"", "COM1: silent", nan, 0},
         "graphics - COM1: silent - the source sends 0 B/s, 0 line errors"},
        {{"kelvor", "COM1: x", -5, 0}, "kelvor - COM1: x - the source sends 0 B/s, 0 line errors"},
        {{"kelvor", "COM1: replay of stuck.bin, not hardware", 960, 0, true},
         "kelvor - COM1: replay of stuck.bin, not hardware - the source sends 960 B/s, 0 line "
         "errors - source health: failed"},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::window_title(c.status), c.title);
    // A terminal's status line of 80 columns or fewer: the source is cut
    // short, what arrives is kept.
    const pc::WindowStatus followed =
        device("COM1: pseudo-terminal /dev/pts/3, fed by another program", 44'012, 0, 9600);
    // Without the source the title takes 66 characters; its separator takes 3 more, so 79 leaves
    // 10 for the source: 7 of its own and the three dots.
    EXPECT_EQ(pc::window_title(followed, 79),
              "kelvor - COM1: p... - 9600 baud port; the device sends 44.0 kB/s, 0 line errors");
    // At 60 no room is left for the source, so it goes entirely. The remaining 66 characters stay
    // whole although they exceed the limit.
    EXPECT_EQ(pc::window_title(followed, 60),
              "kelvor - 9600 baud port; the device sends 44.0 kB/s, 0 line errors");
}

TEST(PictureFit, WholeScalesCentredAndFractionalOnlyBelowOneToOne) {
    struct Case {
        int area_w, area_h;
        pc::PictureRect expected;
    };
    // The scale is the smaller of width/640 and height/480, cut to a whole number from 1 up. For
    // 1300x1000 that is 2, giving 1280x960 with 20 and 40 pixels spare, so the corner is at (10,
    // 20). Below 1 it stays fractional: 500x300 gives 0.625, hence 400x300 at x 50. A 1x1 area
    // still gets one pixel, while a zero or negative side gives an empty rectangle.
    const Case cases[] = {
        {640, 480, {0, 0, 640, 480}},
        {641, 481, {0, 0, 640, 480}},       // odd spare pixel: left/top get the smaller half
        {1279, 959, {319, 239, 640, 480}},  // one short of 2x: stays 1x, centred
        {1280, 960, {0, 0, 1280, 960}},
        {1300, 1000, {10, 20, 1280, 960}},
        {2000, 970, {360, 5, 1280, 960}},    // height limits the scale
        {1920, 2000, {0, 280, 1920, 1440}},  // width limits it: 3x
        {320, 240, {0, 0, 320, 240}},        // half size: fractional
        {500, 300, {50, 0, 400, 300}},
        {640, 240, {160, 0, 320, 240}},
        {639, 480, {0, 0, 639, 479}},
        {1, 1, {0, 0, 1, 1}},
        {0, 480, {0, 0, 0, 0}},
        {640, -5, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const pc::PictureRect got = pc::fit_picture(c.area_w, c.area_h);
        EXPECT_EQ(got, c.expected)
            << "area " << c.area_w << "x" << c.area_h << ": expected {" << c.expected.x << ", "
            << c.expected.y << ", " << c.expected.w << ", " << c.expected.h << "}, found {" << got.x
            << ", " << got.y << ", " << got.w << ", " << got.h << "}";
    }
}

}  // namespace

// Unlike the title, this line keeps only the port name before the source's colon and leaves out
// the baud rate, even when the status carries one, as the third case does.
TEST(StatusLine, NamesTheTimeTheBytesTheRateAndTheHealth) {
    struct Case {
        pc::WindowStatus status;
        const char* line;
    };
    const double nan = std::nan("");
    // Seconds are cut, not rounded: 125.9 gives 0:02:05, and 3725 is 1 hour, 2 minutes and 5
    // seconds. A NaN time reads as 0:00:00, and an empty source takes its dash and colon with it.
    const Case cases[] = {
        {{"kelvor", "COM1: simulated random source (seed 5), not hardware", 959.6, 0, false, 1234,
          125.9},
         "kelvor 0:02:05 - COM1: 1234 bytes, 960 B/s, 0 line errors, no health alarm"},
        {{"orvane", "COM2: /dev/ttyUSB0", 12.4, 1, true, 1, 3725},
         "orvane 1:02:05 - COM2: 1 byte, 12 B/s, 1 line error, source health: failed"},
        {{"kelvor", "COM1: tty /dev/ttyACM0, hardware", 44'012, 0, false, 440'120, 10, 9600, true},
         "kelvor 0:00:10 - COM1: 440120 bytes, 44.0 kB/s, 0 line errors, no health alarm"},
        {{"", "", nan, 0, false, 0, nan},
         "graphics 0:00:00 0 bytes, 0 B/s, 0 line errors, no "
         "health alarm"},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::status_line(c.status), c.line);
}

TEST(DisplayChoices, AskedForOrTheFirstThatCanBeThere) {
    using K = pc::DisplayKind;
    struct Case {
        const char* name;
        std::optional<K> asked;
        bool display_named;
        bool stdout_terminal;
        std::vector<K> expected;
    };
    // With nothing asked, the window is listed only if a display is named and the terminal only if
    // stdout is one; headless always closes the list. A kind asked for is listed whatever the two
    // flags say.
    const Case cases[] = {
        {"none asked, a display", std::nullopt, true, true, {K::window, K::terminal, K::headless}},
        {"none asked, over SSH", std::nullopt, false, true, {K::terminal, K::headless}},
        {"none asked, a display, output piped",
         std::nullopt,
         true,
         false,
         {K::window, K::headless}},
        {"none asked, nothing", std::nullopt, false, false, {K::headless}},
        // A window asked for is no window when it cannot open: said, not replaced.
        {"a window", K::window, false, true, {K::window}},
        // A terminal too small (or none) goes on headless.
        {"the terminal", K::terminal, true, false, {K::terminal, K::headless}},
        {"headless", K::headless, true, true, {K::headless}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vectors are compared in order, since the order is the preference: the first entry
        // that can be there is the one to use.
        EXPECT_EQ(pc::display_choices(c.asked, c.display_named, c.stdout_terminal), c.expected);
    }
}
