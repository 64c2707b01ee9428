// The SDL2 window on a private virtual X server: what it shows (compared
// pixel by pixel with the kit's picture), the keys it passes on, closing,
// the title, presenting changes only, and opening again after a close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/display/picture_fit.h"
#include "pc/display/sdl_window.h"
#include "support/ci_skips.h"
#include "support/run_process.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using support::colour_text;
using support::Image;
using Clock = std::chrono::steady_clock;

// xdotool with `args`, on the tests' X server, for up to 10 s.
support::RunResult xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    support::RunOptions options;
    options.timeout = 10s;
    return support::run_process(argv, options);
}

// It started and ended by itself in time, whatever its exit status.
bool ran(const support::RunResult& result) { return result.started && !result.timed_out; }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The picture as the window must show it in a drawing area of the image's
// size: scaled into fit_picture's rectangle, black around it.
::testing::AssertionResult shows_picture(const Image& shot, const pc::Picture& picture) {
    const pc::PictureRect fit = pc::fit_picture(shot.width, shot.height);
    if (fit.w % pc::kScreenWidth != 0)
        return ::testing::AssertionFailure() << "only whole scales are compared pixel by pixel";
    const int scale = fit.w / pc::kScreenWidth;
    Image expected{shot.width, shot.height, std::vector<std::uint32_t>(shot.pixels.size(), 0)};
    for (int y = fit.y; y < fit.y + fit.h; ++y)
        for (int x = fit.x; x < fit.x + fit.w; ++x)
            expected.pixels[std::size_t(y) * std::size_t(shot.width) + std::size_t(x)] =
                picture.rgb((x - fit.x) / scale, (y - fit.y) / scale);
    const std::string differences = support::compare_images(expected, shot, 10);
    if (differences.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "a " << shot.width << "x" << shot.height << " screenshot (scale " << scale
           << ", picture at " << fit.x << "," << fit.y << ") differs:\n"
           << differences;
}

// Something that goes wrong visibly if rows, columns, the palette or the
// pitch are mishandled: corner pixels, a diagonal, outlines, text, a fill,
// and palette entries moved away from the defaults.
void draw_scene(pc::GraphicsKit& kit) {
    kit.enter();
    kit.put_pixel(0, 0, 15);
    kit.put_pixel(639, 0, 12);
    kit.put_pixel(0, 479, 10);
    kit.put_pixel(639, 479, 9);
    kit.set_color(5);
    kit.line(0, 0, 639, 479);
    kit.set_color(14);
    kit.rectangle(10, 10, 200, 120);
    kit.flood_fill(105, 65, 14);
    kit.set_color(12);
    kit.circle(320, 240, 100);
    kit.circle(600, 40, 0);
    kit.set_color(3);
    kit.circle(500, 400, 61);
    kit.set_color(11);
    kit.out_text_xy(40, 300, "Window check 0123 !?");
    kit.set_color(1);
    kit.rectangle(300, 430, 639, 479);
    kit.set_palette(1, 36);  // index 1 no longer blue
    kit.set_palette(5, 0x3B);
    kit.set_palette(3, 7);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_test::on_path("Xvfb")) GTEST_SKIP() << support::missing_tool("Xvfb");
        for (const char* tool : {"xdotool", "import"})
            ASSERT_TRUE(display_test::on_path(tool)) << tool << " is needed to look at the window";
        // Large enough for the scale-2 window.
        const std::string failure = screen_.start(1400, 1100);
        ASSERT_EQ(failure, "") << "virtual X server";
        set_status(960, 0);
    }

    void TearDown() override {
        // The window goes before its X server does.
        window_.reset();
        screen_.stop();
    }

    void set_status(double bytes_per_second, std::uint64_t errors, bool health_failed = false) {
        std::lock_guard lock(status_mutex_);
        status_ = {"display-test", "COM1: test source", bytes_per_second, errors, health_failed};
    }

    // Opens the window and waits for its first frame and its X window.
    void open_window() {
        pc::WindowHooks hooks;
        hooks.status = [this] {
            // The window calls from its own thread; it is joined before it
            // goes, so the pointer outlives every call.
            const pc::Display* window = shown_window_.load();
            std::lock_guard lock(status_mutex_);
            frames_at_status_.push_back(window ? window->present_stats().frames : 0);
            return status_;
        };
        hooks.status_interval = status_interval_;
        hooks.close_requested = [this] {
            ++close_requests_;
            if (close_in_hook_) window_->close();
        };
        window_ = pc::make_sdl_window(kit_, keys_, std::move(hooks));
        shown_window_ = window_.get();
        const pc::Status opened = window_->open();
        ASSERT_TRUE(opened) << opened.why();
        ASSERT_TRUE(wait_until([this] { return window_->present_stats().frames > 0; }, 10s))
            << "no frame presented";
        // Everything SDL loads for a window is loaded by now.
        display_test::keep_loaded_libraries();
        const auto id = display_test::find_window("^display-test - ");
        ASSERT_TRUE(id.has_value()) << "no X window titled display-test";
        window_id_ = *id;
    }

    // The frames presented at each of the window's status calls so far.
    std::vector<std::uint64_t> frames_at_status() {
        std::lock_guard lock(status_mutex_);
        return frames_at_status_;
    }

    // Waits, up to `deadline`, until no frame has come for `quiet`: the
    // frames of the opening (and of the exposures after it) may come late
    // on a loaded machine. false when frames kept coming.
    bool wait_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds deadline) {
        const auto end = Clock::now() + deadline;
        std::uint64_t frames = window_->present_stats().frames;
        auto since = Clock::now();
        while (Clock::now() - since < quiet) {
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(5ms);
            const std::uint64_t now_frames = window_->present_stats().frames;
            if (now_frames != frames) {
                frames = now_frames;
                since = Clock::now();
            }
        }
        return true;
    }

    // Lets the frames after opening (or resizing) reach the screen.
    static void settle() { std::this_thread::sleep_for(150ms); }

    std::uint64_t frames() const { return window_->present_stats().frames; }

    // Waits until a frame presented after `before` (the frame count taken
    // before the change was drawn: the window may show a change before the
    // drawer has looked again) shows the kit's picture. A frame already
    // under way may have copied the picture just before the change, so the
    // screen is looked at until a later one has come too.
    void expect_fresh_frame_shows_picture(std::uint64_t before) {
        ASSERT_TRUE(wait_until([this, before] { return frames() > before; }, 5s))
            << "no frame presented after the change (frames stay at " << before << ")";
        ::testing::AssertionResult shown = ::testing::AssertionFailure();
        wait_until(
            [&] {
                std::this_thread::sleep_for(50ms);
                shown = shows_picture(take_screenshot(), kit_picture());
                return bool(shown);
            },
            5s);
        EXPECT_TRUE(shown);
    }

    Image take_screenshot() {
        std::string error;
        auto shot = display_test::screenshot(window_id_, &error);
        EXPECT_TRUE(shot.has_value()) << error;
        return shot.value_or(Image{});
    }

    pc::Picture kit_picture() const {
        pc::Picture picture;
        kit_.copy_picture(picture);
        return picture;
    }

    std::vector<int> queued_keys() {
        std::vector<int> codes;
        while (auto code = keys_.pop()) codes.push_back(*code);
        return codes;
    }

    std::string window_name() {
        const support::RunResult name = xdotool({"getwindowname", std::to_string(window_id_)});
        std::string text = name.out;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    display_test::VirtualScreen screen_;
    pc::GraphicsKit kit_;
    pc::KeyQueue keys_;
    std::mutex status_mutex_;
    pc::WindowStatus status_;
    std::vector<std::uint64_t> frames_at_status_;     // under status_mutex_
    std::chrono::milliseconds status_interval_ = 1s;  // for the next window opened
    std::atomic<const pc::Display*> shown_window_{nullptr};
    std::atomic<int> close_requests_{0};
    std::atomic<bool> close_in_hook_{false};  // the program closes the window at once
    unsigned long window_id_ = 0;
    std::unique_ptr<pc::Display> window_;
};

std::string codes_text(const std::vector<int>& codes) {
    std::string text;
    for (int c : codes) text += (text.empty() ? "" : " ") + std::to_string(c);
    return "[" + text + "]";
}

TEST_F(WindowTest, ShowsThePictureExactlyAtScaleOne) {
    draw_scene(kit_);
    open_window();
    settle();
    const Image shot = take_screenshot();
    ASSERT_EQ(shot.width, pc::kScreenWidth);
    ASSERT_EQ(shot.height, pc::kScreenHeight);
    EXPECT_TRUE(shows_picture(shot, kit_picture()));
}

TEST_F(WindowTest, ShowsChangesDrawnWhileItIsUp) {
    draw_scene(kit_);
    open_window();
    settle();
    ASSERT_TRUE(shows_picture(take_screenshot(), kit_picture()));

    struct Step {
        const char* name;
        std::function<void(pc::GraphicsKit&)> draw;
    };
    const Step steps[] = {
        {"a pixel and a line",
         [](pc::GraphicsKit& kit) {
             kit.put_pixel(320, 240, 13);
             kit.set_color(10);
             kit.line(0, 470, 639, 10);
         }},
        {"a palette change alone", [](pc::GraphicsKit& kit) { kit.set_palette(14, 1); }},
        {"cleared screen with text",
         [](pc::GraphicsKit& kit) {
             kit.clear_device();
             kit.set_color(15);
             kit.out_text_xy(600, 470, "end");
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::uint64_t before = frames();
        step.draw(kit_);
        expect_fresh_frame_shows_picture(before);
    }
}

// A window hidden and shown again has lost what it showed (the server
// keeps nothing of it): the window system's word that it is exposed brings
// a full frame, though the picture did not change.
TEST_F(WindowTest, ShowsThePictureAgainOnceUncovered) {
    draw_scene(kit_);
    open_window();
    settle();
    ASSERT_TRUE(shows_picture(take_screenshot(), kit_picture()));
    const std::string id = std::to_string(window_id_);
    ASSERT_TRUE(ran(xdotool({"windowunmap", "--sync", id})));
    ASSERT_TRUE(ran(xdotool({"windowmap", "--sync", id})));
    const bool shown = wait_until(
        [&] {
            std::string error;
            const auto shot = display_test::screenshot(window_id_, &error);
            return shot && shows_picture(*shot, kit_picture());
        },
        10s);
    EXPECT_TRUE(shown) << "the window stayed blank after it was shown again";
}

TEST_F(WindowTest, ScalesByWholeNumbersInALargerWindow) {
    draw_scene(kit_);
    open_window();
    // 1300 x 1000 holds the picture twice over, with 10 and 20 pixels of
    // black border on each side. At the screen's corner all of it is
    // visible for the screenshot.
    ASSERT_TRUE(ran(xdotool({"windowmove", std::to_string(window_id_), "0", "0"})));
    const support::RunResult resized =
        xdotool({"windowsize", std::to_string(window_id_), "1300", "1000"});
    ASSERT_TRUE(resized.succeeded()) << "xdotool windowsize: " << resized.describe();
    Image shot;
    const bool grown = wait_until(
        [&] {
            std::string error;
            auto image = display_test::screenshot(window_id_, &error);
            if (!image || image->width != 1300 || image->height != 1000) return false;
            shot = std::move(*image);
            return true;
        },
        10s);
    ASSERT_TRUE(grown) << "the window did not become 1300x1000";
    // The first screenshot at the new size may predate the redraw.
    settle();
    shot = take_screenshot();
    EXPECT_TRUE(shows_picture(shot, kit_picture()));

    // Smaller than the picture: scaled down, aspect kept, black bars.
    ASSERT_TRUE(ran(xdotool({"windowsize", std::to_string(window_id_), "500", "300"})));
    ASSERT_TRUE(wait_until(
        [&] {
            std::string error;
            auto image = display_test::screenshot(window_id_, &error);
            return image && image->width == 500 && image->height == 300;
        },
        10s))
        << "the window did not become 500x300";
    settle();
    shot = take_screenshot();
    ASSERT_EQ(shot.width, 500);
    const pc::PictureRect fit = pc::fit_picture(500, 300);
    int border_faults = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const bool inside = x >= fit.x && x < fit.x + fit.w && y >= fit.y && y < fit.y + fit.h;
            if (!inside && shot.at(x, y) != 0 && ++border_faults <= 5)
                ADD_FAILURE() << "border (" << x << ", " << y << "): expected 0x000000, found "
                              << colour_text(shot.at(x, y));
        }
    // The middle of the white filled box, scaled by 300/480.
    const int bx = fit.x + 105 * fit.w / pc::kScreenWidth;
    const int by = fit.y + 65 * fit.h / pc::kScreenHeight;
    EXPECT_EQ(colour_text(shot.at(bx, by)), colour_text(kit_picture().rgb(105, 65)))
        << "at (" << bx << ", " << by << ")";
}

TEST_F(WindowTest, PassesKeysOnAsPcKeyCodes) {
    kit_.enter();
    open_window();
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // xdotool key names
        std::vector<int> codes;
    };
    const std::vector<Case> cases = {
        {"everyday keys",
         {"Return", "Escape", "space", "a", "Up", "F1", "alt+d"},
         {13, 27, 32, 'a', 0, 72, 0, 59, 0, 32}},
        {"cursor block",
         {"Down", "Left", "Right", "Home", "End", "Insert", "Delete", "Prior", "Next"},
         {0, 80, 0, 75, 0, 77, 0, 71, 0, 79, 0, 82, 0, 83, 0, 73, 0, 81}},
        {"function keys",
         {"F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"},
         {0, 60, 0, 61, 0, 62, 0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68, 0, 133, 0, 134}},
        {"alt letters",
         {"alt+q", "alt+w", "alt+e", "alt+r", "alt+t", "alt+y", "alt+u", "alt+i", "alt+o",
          "alt+p", "alt+a", "alt+s", "alt+f", "alt+g", "alt+h", "alt+j", "alt+k", "alt+l",
          "alt+z", "alt+x", "alt+c", "alt+v", "alt+b", "alt+n", "alt+m"},
         {0, 16, 0, 17, 0, 18, 0, 19, 0, 20, 0, 21, 0, 22, 0, 23, 0, 24, 0, 25, 0, 30, 0, 31, 0, 33,
          0, 34, 0, 35, 0, 36, 0, 37, 0, 38, 0, 44, 0, 45, 0, 46, 0, 47, 0, 48, 0, 49, 0, 50}},
        {"alt digits",
         {"alt+1", "alt+2", "alt+3", "alt+4", "alt+5", "alt+6", "alt+7", "alt+8", "alt+9", "alt+0"},
         {0, 120, 0, 121, 0, 122, 0, 123, 0, 124, 0, 125, 0, 126, 0, 127, 0, 128, 0, 129}},
        {"shift and control",
         {"shift+a", "shift+1", "BackSpace", "Tab", "shift+Tab", "ctrl+a", "ctrl+z"},
         {'A', '!', 8, 9, 0, 15, 1, 26}},
        {"letters after alt", {"alt+x", "x", "q", "space", "space"}, {0, 45, 'x', 'q', 32, 32}},
        {"keypad without num lock", {"KP_Enter", "KP_Up", "KP_Next"}, {13, 0, 72, 0, 81}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"key", "--window", std::to_string(window_id_)};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        ASSERT_TRUE(ran(xdotool(args))) << "xdotool key";
        wait_until([&] { return keys_.size() >= c.codes.size(); }, 5s);
        // Long enough for a doubled character to show up too.
        std::this_thread::sleep_for(150ms);
        const std::vector<int> got = queued_keys();
        EXPECT_EQ(codes_text(got), codes_text(c.codes));
    }
    EXPECT_EQ(close_requests_.load(), 0);
}

TEST_F(WindowTest, ClosingOrBreakingAsksTheProgramToEnd) {
    kit_.enter();
    open_window();
    struct Case {
        const char* name;
        std::function<bool(std::string*)> act;
    };
    const Case cases[] = {
        {"window manager close",
         [this](std::string* error) {
             return display_test::send_close_request(screen_.display(), window_id_, error);
         }},
        {"Ctrl-C",
         [this](std::string* error) {
             const bool ok =
                 ran(xdotool({"key", "--window", std::to_string(window_id_), "ctrl+c"}));
             if (!ok) *error = "xdotool key failed";
             return ok;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        close_requests_ = 0;
        std::string error;
        ASSERT_TRUE(c.act(&error)) << error;
        EXPECT_TRUE(wait_until([this] { return close_requests_.load() > 0; }, 5s))
            << "close_requested not called";
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(close_requests_.load(), 1) << "close_requested calls for one request";
        EXPECT_EQ(codes_text(queued_keys()), "[]");
        // Ending is the program's decision: the window stays until closed.
        EXPECT_TRUE(display_test::find_window("^display-test - ", 1s).has_value());
    }
}

TEST_F(WindowTest, ClosingFromTheCloseHookItselfWorks) {
    // A program may close the window straight from the hook, on the
    // window's own thread; it must neither deadlock nor abort.
    close_in_hook_ = true;
    kit_.enter();
    open_window();
    std::string error;
    ASSERT_TRUE(display_test::send_close_request(screen_.display(), window_id_, &error)) << error;
    EXPECT_TRUE(wait_until(
        [] { return !display_test::find_window("^display-test - ", 0ms).has_value(); }, 5s))
        << "the window stayed after close() from the hook";
    EXPECT_EQ(close_requests_.load(), 1);
    close_in_hook_ = false;
    const pc::Status opened = window_->open();
    EXPECT_TRUE(opened) << opened.why();
    EXPECT_TRUE(display_test::find_window("^display-test - ").has_value())
        << "no window after opening again";
}

TEST_F(WindowTest, TitleShowsTheLinesHealthAndFollowsIt) {
    set_status(960.4, 0);
    kit_.enter();
    open_window();
    EXPECT_EQ(window_name(),
              "display-test - COM1: test source - the source sends 960 B/s, 0 line errors");

    struct Step {
        double bytes_per_second;
        std::uint64_t errors;
        bool health_failed;
        const char* title;
    };
    const Step steps[] = {
        {1234.6, 1, false,
         "display-test - COM1: test source - the source sends 1.2 kB/s, 1 line error"},
        // A health alarm shows from then on.
        {1234.6, 1, true,
         "display-test - COM1: test source - the source sends 1.2 kB/s, 1 line error - source "
         "health: failed"},
    };
    std::string shown =
        "display-test - COM1: test source - the source sends 960 B/s, 0 line errors";
    for (const Step& s : steps) {
        set_status(s.bytes_per_second, s.errors, s.health_failed);
        std::string name;
        EXPECT_TRUE(wait_until(
            [&] {
                name = window_name();
                return name != shown;
            },
            4s))
            << "title not refreshed to " << s.title;
        EXPECT_EQ(name, s.title);
        shown = name;
    }
}

// How often frames go out is the frame pacer's (frame_pacer_test.cpp); here
// the window's own part: it stays idle without a change, a change wakes it,
// and frames keep coming while the drawing goes on. A loaded machine may keep
// the window's thread waiting for long: time is counted in the window's own
// status calls where it can be, and a deadline bounds only how long a slow
// machine is waited for.
TEST_F(WindowTest, PresentsNothingWhileNothingChanges) {
    status_interval_ = 100ms;
    kit_.enter();
    open_window();
    EXPECT_GT(window_->present_stats().refresh_hz, 0);
    // Idle: two status calls in a row with no frame between them.
    const auto quiet_interval = [this] {
        const std::vector<std::uint64_t> at = frames_at_status();
        return at.size() >= 2 && at[at.size() - 1] == at[at.size() - 2];
    };
    ASSERT_TRUE(wait_until(quiet_interval, 30s))
        << "frames kept coming without a change: " << window_->present_stats().frames;
    const std::size_t calls = frames_at_status().size();
    const std::uint64_t frames = frames_at_status().back();
    // Ten more of the window's intervals, each a wake-up of its thread.
    ASSERT_TRUE(wait_until([&] { return frames_at_status().size() >= calls + 10; }, 30s))
        << "the window's thread stopped calling for its status";
    EXPECT_EQ(window_->present_stats().frames, frames) << "frames presented without any change";
}

TEST_F(WindowTest, AChangeWakesTheIdleWindow) {
    // No status call is due while the test runs: only the change itself can
    // wake the window.
    status_interval_ = std::chrono::hours(1);
    kit_.enter();
    open_window();
    ASSERT_TRUE(wait_until_quiet(500ms, 30s)) << "frames kept coming without a change";
    const std::uint64_t idle = window_->present_stats().frames;
    kit_.put_pixel(5, 5, 14);
    EXPECT_TRUE(wait_until([&] { return window_->present_stats().frames > idle; }, 30s))
        << "the change was not shown: the idle window slept on";
}

TEST_F(WindowTest, KeepsPresentingWhileTheDrawingGoesOn) {
    kit_.enter();
    open_window();
    ASSERT_TRUE(wait_until_quiet(300ms, 30s)) << "frames kept coming without a change";
    const std::uint64_t before = window_->present_stats().frames;
    // Drawing as fast as possible until two frames came (or the deadline);
    // every call changes a pixel (each sweep along the row uses the next
    // colour).
    const auto end = Clock::now() + 30s;
    std::uint64_t frames = 0;
    int n = 0;
    while ((frames = window_->present_stats().frames - before) < 2 && Clock::now() < end) {
        for (int i = 0; i < 1000; ++i, ++n) kit_.put_pixel(n % 640, 100, (n / 640) % 16);
    }
    // Presenting goes on while the drawing does (how fast is the
    // benchmark's business).
    EXPECT_GE(frames, 2u) << frames << " frames in 30 s of drawing";
    EXPECT_GT(window_->present_stats().max_latency_ms, 0);
}

TEST_F(WindowTest, ClosesForGoodAndOpensAgain) {
    draw_scene(kit_);
    open_window();
    window_->close();
    EXPECT_TRUE(wait_until(
        [] { return !display_test::find_window("^display-test - ", 0ms).has_value(); }, 5s))
        << "the X window is still there after close()";
    window_->close();

    const std::uint64_t frames = window_->present_stats().frames;
    const pc::Status opened = window_->open();
    ASSERT_TRUE(opened) << opened.why();
    const auto id = display_test::find_window("^display-test - ");
    ASSERT_TRUE(id.has_value()) << "no window after opening again";
    window_id_ = *id;
    EXPECT_TRUE(
        wait_until([this, frames] { return window_->present_stats().frames > frames; }, 5s));
    settle();
    EXPECT_TRUE(shows_picture(take_screenshot(), kit_picture()));
    // The destructor closes what is still open.
    window_.reset();
    EXPECT_TRUE(wait_until(
        [] { return !display_test::find_window("^display-test - ", 0ms).has_value(); }, 5s));
}

}  // namespace
