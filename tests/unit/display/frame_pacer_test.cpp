// When the window presents, on given times: at once after a quiet spell, a
// picture that keeps changing no faster than the display refreshes, a full
// redraw at once, a frame that could not be shown a period later.
#include "pc/display/frame_pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pc::FramePacer;

const FramePacer::Time kStart = FramePacer::Time{} + 1h;

FramePacer::Time at(std::chrono::microseconds t) { return kStart + t; }

std::string ms(FramePacer::Time t) {
    return std::to_string(std::chrono::duration<double, std::milli>(t - kStart).count()) + " ms";
}

TEST(FramePacer, PresentsNowOrSaysUntilWhenToSleep) {
    // One step: something to show at `when` (a full redraw if `full`); the
    // frame goes out or not, and if it does, it is shown or not. Then the
    // time the window may sleep until. Period 10 ms.
    struct Step {
        int when_ms;
        bool full;
        bool goes_out;
        bool shown;
        int sleep_until_ms;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the first frame at once, the next a period later",
         {{0, false, true, true, 10}, {5, false, false, false, 10}, {10, false, true, true, 30}}},
        {"a picture that keeps changing skips a refresh after two frames in a row",
         {{0, false, true, true, 10},
          {10, false, true, true, 30},
          {20, false, false, false, 30},
          {29, false, false, false, 30},
          {30, false, true, true, 40},
          {40, false, true, true, 60}}},
        {"a change after a quiet spell at once",
         {{0, false, true, true, 10}, {10, false, true, true, 30}, {100, false, true, true, 110}}},
        {"a late wake-up is not held back further",
         {{0, false, true, true, 10}, {17, false, true, true, 37}, {37, false, true, true, 47}}},
        {"a full redraw at once, whatever the pace",
         {{0, false, true, true, 10}, {1, true, true, true, 21}, {2, true, true, true, 22}}},
        {"a frame not shown is tried again a period later, a full redraw too",
         {{0, false, true, false, 10},
          {5, true, false, false, 10},
          {9, false, false, false, 10},
          {10, true, true, true, 30}}},
        {"retried later still when it fails again",
         {{0, false, true, false, 10},
          {12, true, true, false, 32},
          {20, true, false, false, 32},
          {22, true, true, true, 42}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacer pacer(10ms, kStart);
        for (const Step& step : c.steps) {
            const auto now = at(std::chrono::milliseconds(step.when_ms));
            const bool goes_out = pacer.present_now(now, step.full);
            EXPECT_EQ(goes_out, step.goes_out) << "at " << step.when_ms << " ms";
            if (goes_out) pacer.presented(now, step.shown);
            EXPECT_EQ(ms(pacer.sleep_until()),
                      ms(at(std::chrono::milliseconds(step.sleep_until_ms))))
                << "sleep after " << step.when_ms << " ms";
        }
    }
}

// The window's loop with a picture that changes all the time for a second:
// it sleeps until the pacer allows the next frame, and wakes up that late.
TEST(FramePacer, AKeepsChangingPictureIsShownNoFasterThanTheRefresh) {
    struct Case {
        int refresh_hz;
        std::chrono::microseconds wake_late;  // each sleep overshoots by this much
    };
    const Case cases[] = {
        {60, 0us}, {60, 1000us}, {60, 15000us}, {75, 300us}, {144, 0us}, {144, 2000us}, {30, 0us},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.refresh_hz) + " Hz, waking " +
                     std::to_string(c.wake_late.count()) + " us late");
        const auto period = std::chrono::duration_cast<FramePacer::Duration>(
            std::chrono::duration<double>(1.0 / c.refresh_hz));
        FramePacer pacer(period, kStart);
        std::vector<FramePacer::Time> frames;
        FramePacer::Time now = kStart;
        while (now < kStart + 1s) {
            if (pacer.present_now(now, false)) {
                pacer.presented(now, true);
                frames.push_back(now);
            }
            now = pacer.sleep_until() + c.wake_late;
        }
        EXPECT_LE(int(frames.size()), c.refresh_hz);
        // Never two frames within a period; never one held back longer
        // than two periods and the late wake-up.
        for (std::size_t i = 1; i < frames.size(); ++i) {
            ASSERT_GE(frames[i] - frames[i - 1], period)
                << "frames at " << ms(frames[i - 1]) << " and " << ms(frames[i]);
            ASSERT_LE(frames[i] - frames[i - 1], 2 * period + c.wake_late)
                << "frames at " << ms(frames[i - 1]) << " and " << ms(frames[i]);
        }
    }
}

}  // namespace
