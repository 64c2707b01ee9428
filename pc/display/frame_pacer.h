// When the window presents a frame: a pure decision on given times, so that
// tests can drive it without a clock or a window.
//
// A frame goes out only when there is something to show (a change of the
// picture, or a full redraw the window system asked for), never more often
// than the display refreshes. A picture that keeps changing (a histogram
// filling up) skips a refresh after each two frames in a row, so it is shown
// at two refreshes of every three: it looks the same and costs less. A change
// after a quiet spell (a trial of a paced walk) is shown at once, and so is a
// full redraw. A frame that could not be
// shown is tried again a period later.
#pragma once

#include <algorithm>
#include <chrono>

namespace pc {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;
    using Duration = Clock::duration;

    // `period`: one refresh of the display. No frame was shown before `start`.
    FramePacer(Duration period, Time start)
        : period_(period), last_present_(start - 2 * period), retry_at_(start) {}

    // Whether a frame with something to show goes out at `now`; `full`: a
    // full redraw is asked for.
    bool present_now(Time now, bool full) const {
        if (now < retry_at_) return false;
        const Duration gap = now - last_present_;
        return full || gap >= 2 * period_ || (gap >= period_ && !continuous_);
    }
    // A frame went out at `now`; `shown` false when it could not be shown.
    void presented(Time now, bool shown) {
        continuous_ = now - last_present_ < 2 * period_;
        last_present_ = now;
        if (!shown) retry_at_ = now + period_;
    }
    // With something to show, the earliest time its frame is allowed: the
    // window may sleep until then.
    Time sleep_until() const {
        return std::max(retry_at_, last_present_ + (continuous_ ? 2 : 1) * period_);
    }

private:
    Duration period_;
    Time last_present_;
    Time retry_at_;
    bool continuous_ = false;  // the last frame followed the one before it closely
};

}  // namespace pc
