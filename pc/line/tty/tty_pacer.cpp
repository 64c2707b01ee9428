// The tty's pacing decisions.
#include "pc/line/tty/tty_pacer.h"

#include <algorithm>
#include <utility>

namespace pc {

void TtyPacer::set_char_time(Nanos char_time) {
    char_time_ = std::max<Nanos>(char_time, 1);
    release_known_ = false;
    window_start_ = half_at_ = kLongAgo;
    window_count_ = last_window_count_ = 0;
    fast_windows_ = 0;
}

void TtyPacer::arrive(std::span<const Arrival> chars, Nanos at, Nanos came) {
    if (chars.empty()) return;
    release_known_ = false;
    // The limit only grows as characters are counted in: when all of them
    // fit under it as it stands, none is dropped, and it is worked out once.
    // All of them came in hand now; the pacing spreads them out.
    if (held_.size() + chars.size() <= backlog_limit()) {
        for (const Arrival& c : chars) held_.push_back(Held{at, c});
        window_count_ += chars.size();
    } else {
        for (const Arrival& c : chars) {
            held_.push_back(Held{at, c});
            ++window_count_;
            if (held_.size() > backlog_limit()) {
                held_.pop_front();
                held_.front().c.lost_before = true;
            }
        }
    }
    measure_rate(at, came);
}

void TtyPacer::HeldRing::grow() {
    std::vector<Held> more(std::max<std::size_t>(64, 2 * slots_.size()));
    for (std::size_t i = 0; i < size_; ++i) more[i] = slots_[(head_ + i) & (slots_.size() - 1)];
    slots_ = std::move(more);
    head_ = 0;
}

// A look that finds nothing marks the window's middle as an arrival does:
// a burst followed by silence is judged by its halves, wherever the
// window's end falls in it.
void TtyPacer::look(Nanos now, Nanos came) {
    if (window_start_ != kLongAgo) measure_rate(now, came);
}

std::optional<LineEvent> TtyPacer::release(Nanos now) {
    if (held_.empty()) return std::nullopt;
    const Nanos at = front_release();
    if (at > now) return std::nullopt;
    const Held h = held_.front();
    held_.pop_front();
    last_release_ = at;
    release_known_ = false;
    // A device followed beyond the port's rate that has slowed down again
    // is paced by the port once its backlog has gone out.
    if (held_.empty() && leaving_) stop_following();
    return LineEvent{at, h.c.kind, h.c.value, h.c.lost_before};
}

std::optional<double> TtyPacer::first_followed() { return std::exchange(first_followed_, {}); }

// A second of the line's pace or of the fastest the device has been, and
// while a device's rate is being judged twice what came in meanwhile, so
// that a fast device loses nothing before it is followed.
std::size_t TtyPacer::backlog_limit() const {
    return std::max({kMinBacklog, std::size_t(kSecond / pace()),
                     2 * (window_count_ + last_window_count_), busiest_second_});
}

// A character goes out one character time after the one before it, and
// never before it arrived; half a character time while the line is behind
// the device (a followed one after a shorter hold).
Nanos TtyPacer::front_release() const {
    if (release_known_) return release_;
    release_known_ = true;
    return release_ = paced_release();
}

Nanos TtyPacer::paced_release() const {
    const Nanos arrival = held_.front().arrival;
    const Nanos paced = last_release_ + pace();
    const Nanos in_step = following_ ? kFollowedInStep : kInStep;
    if (paced - arrival > std::max(in_step, kInStepChars * pace()))
        return std::max(arrival,
                        last_release_ + std::max(pace() / 2, std::min(pace(), kFastestCatchUp)));
    return std::max(arrival, paced);
}

// Counts what came in hand, and at the end of each window decides whether
// the device is faster than the port can carry: in both halves of the
// window, so that one burst, however it falls across the windows, makes
// at most one of them fast; one too large to catch up with is followed.
void TtyPacer::measure_rate(Nanos now, Nanos came) {
    if (window_start_ == kLongAgo) {
        window_start_ = came;
        window_line_start_ = now;
    }
    const Nanos span = came - window_start_;
    if (half_at_ == kLongAgo && span >= kRateWindow / 2) {
        half_at_ = came;
        half_count_ = window_count_;
    }
    if (span < kRateWindow) return;
    const double port = double(kSecond) / double(char_time_);
    const auto per_second = [](std::size_t count, Nanos over) {
        return over > 0 ? double(count) * double(kSecond) / double(over) : 0.0;
    };
    const double rate = per_second(window_count_, span);
    // A window with no look in its second half (the host held the program
    // up across it) cannot be told apart into halves: it is judged whole.
    const double slower_half =
        came > half_at_ ? std::min(per_second(half_count_, half_at_ - window_start_),
                                   per_second(window_count_ - half_count_, came - half_at_))
                        : rate;
    window_start_ = came;
    window_line_start_ = now;
    half_at_ = kLongAgo;
    last_window_count_ = window_count_;
    window_count_ = 0;
    // A second of the fastest the device has been.
    busiest_second_ = std::max(busiest_second_, std::size_t(rate));
    const auto faster = [&](double r) {
        return r * double(kFasterShare) > port * double(kFasterShare + 1);
    };
    fast_windows_ = faster(slower_half) ? fast_windows_ + 1 : 0;
    const bool behind_long =
        double(held_.size()) * double(char_time_) / 2 > double(kLongestCatchUp);
    if (fast_windows_ >= 2) {
        // Paced by the slower half, since a half in which the line read
        // what had waited in the driver (after a pause of the program's)
        // runs faster than the device ever sent, and a pace that fast would
        // hand the program more than it can take.
        follow(rate, slower_half, now);
    } else if ((!following_ || leaving_) && faster(rate) && behind_long) {
        follow(rate, rate, now);
    } else if (fast_windows_ == 0 && following_) {
        if (held_.empty())
            stop_following();
        else
            leaving_ = true;
    }
}

// Paced a little faster than measured, so that the backlog of a burst
// never grows.
void TtyPacer::follow(double rate, double pace_rate, Nanos now) {
    follow_time_ = std::max<Nanos>(1, Nanos(double(kSecond) / (pace_rate * 1.05)));
    // The new pace counts from now: characters already due at the old one
    // must not come out together, nor with one that has just gone out in
    // this same look.
    last_release_ = std::max(last_release_, now);
    release_known_ = false;
    leaving_ = false;
    if (following_) return;
    following_ = true;
    if (!followed_once_) {
        followed_once_ = true;
        first_followed_ = rate;
    }
}

}  // namespace pc
