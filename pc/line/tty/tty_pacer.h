// When a tty's characters go out to the port: a pure decision on given
// arrival times and looks, so that tests can drive it without a device or a
// clock.
//
// The driver hands characters over late and in bursts; the pacer keeps them
// in a backlog and releases each one character time after the one before it,
// never before it arrived, so that the port sees what an 8250 at that rate
// would. A character held back much longer than a burst is (a host stall, a
// device a little faster than its nominal rate) means the line has fallen
// behind: the backlog then goes out at twice the pace until it is back in
// step. A device that is steadily faster than the port could carry is
// followed at its own rate (and kept fresh: behind it after a few
// milliseconds already), and paced by the port
// again once it slows down and its backlog is out. The backlog keeps at least a second of the pace,
// so a fast device loses nothing before it is followed.
//
// Characters go out on the line's time (as given to arrive, look and
// release); the device's rate is judged on the machine's time its
// characters came in (`came`): the line's runs ahead of it while a backlog
// is handed over as fast as the program takes it, and stands still through
// a forgiven stall, and a rate judged on it saw silence, or a burst, where
// the device sent neither. Nothing here reads a clock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/line/line_source.h"

namespace pc {

class TtyPacer {
public:
    // The longest backlog kept, at least: one second of line time or this many.
    static constexpr std::size_t kMinBacklog = 64 * 1024;
    // A character held back by the pacing for longer than this, or than this
    // many character times, after it was in hand means the line has fallen
    // behind the device: the backlog then goes out at twice the pace. A USB
    // adapter's burst at the port's rate is held back less than this and
    // keeps the exact pacing.
    static constexpr Nanos kInStep = 50 * kMilli;
    static constexpr Nanos kInStepChars = 64;
    // A followed device has no port's pacing to keep, and its characters
    // must stay fresh: a program that samples the latest byte (a paced
    // trial) would otherwise read it as late as the host's last stall left
    // the line, for as long as the pace, barely faster than the device,
    // takes to work the backlog off. So it is behind once a character is
    // held back longer than this (longer than the device's writes and a
    // gathering slice leave one), and catches up as any line does.
    static constexpr Nanos kFollowedInStep = 5 * kMilli;
    // Catching up never brings characters closer than this (unless the pace
    // itself is): a program's pass must still fit between two of them.
    static constexpr Nanos kFastestCatchUp = 4 * kMicro;
    // The device's rate is judged over windows of this length; two in a row
    // faster than the port could carry, in both their halves, make the line
    // follow the device, so one burst (a stall's backlog, a single large
    // write) is not taken for a rate: it goes out at the port's pace.
    static constexpr Nanos kRateWindow = 200 * kMilli;
    // Faster than the port means by more than this share (1/20 = 5 %): a
    // device at its nominal rate, a little off, stays paced by the port.
    static constexpr std::uint64_t kFasterShare = 20;
    // A window faster than the port that leaves more in hand than twice the
    // port's pace hands over in this long is followed at once, at the
    // window's rate: a burst that large (a device that sends its blocks
    // after a pause) is no stall's backlog, and paced by the port it would
    // leave the line behind its device for minutes.
    static constexpr Nanos kLongestCatchUp = kSecond;
    // A program polling for data at the port's rate pauses for a character
    // at a time: a wake-up for each costs the host more than the program's
    // work for it. So a status read that finds nothing pauses this many
    // character times, and the characters gathered meanwhile go out in their
    // turn, one character time apart, as fast as the program takes them.
    static constexpr Nanos kGatherChars = 4;
    // The same holds for a port so fast that those character times are
    // shorter than a wake-up: a pause that finds no data then lasts at least
    // this slice, and what came in meanwhile goes out one character time
    // apart on the line's clock, as fast as the program takes it.
    static constexpr Nanos kGatherSlice = 2 * kMilli;
    // A device followed beyond the port's rate streams without a break,
    // and each wake-up costs the host a context switch and a read (some
    // 15 us on a virtual machine): at 2 ms that was 500 a second, more than
    // the program's own work at 44 kB/s. So its pauses gather this long,
    // some 250 wake-ups a second. What it costs: a polling program sees a
    // character up to a slice (and the wake-up's lateness) later, small
    // beside a frame every 27 ms and the 34 ms from a change to its frame;
    // a program that samples the latest byte by reading it (a paced trial)
    // never pauses for data, so its freshness (kFollowedInStep) stays as it
    // was, and the slice stays under kFollowedInStep, so that what one
    // slice gathers does not count as the line fallen behind its device.
    static constexpr Nanos kFollowedGatherSlice = 4 * kMilli;
    // Nor does a slice gather more than this many characters at the pace:
    // half of what a tty's line discipline holds (4 KiB), so that its
    // driver never has to hold the device back meanwhile (an adapter
    // without flow control loses what comes then). At 1 MB/s that leaves
    // the slice of kGatherSlice, as before.
    static constexpr Nanos kGatherRoom = 2048;

    // One character as the driver handed it over.
    struct Arrival {
        LineEventKind kind = LineEventKind::byte;
        std::uint8_t value = 0;
        bool lost_before = false;  // the driver lost characters before it
    };

    explicit TtyPacer(Nanos char_time = 1) { set_char_time(char_time); }

    // The port's character time from now on; a new rate is judged afresh.
    void set_char_time(Nanos char_time);

    // `chars` came in hand at `at` on the line's time, `came` on the
    // machine's, oldest first. Beyond the backlog's limit the oldest held are
    // dropped, and the one after them is marked as coming after a loss.
    void arrive(std::span<const Arrival> chars, Nanos at, Nanos came);
    // A look at the driver at `now` (`came` on the machine's time) that
    // brought nothing: a device that stops sending is judged too, not only
    // one that sends, and a window's silent half is seen as silent.
    void look(Nanos now, Nanos came);

    // The next character, when it is due at or before `now`.
    std::optional<LineEvent> release(Nanos now);
    // When the next character is due; kNever while none is held.
    Nanos next_release() const { return held_.empty() ? kNever : front_release(); }
    bool holding() const { return !held_.empty(); }
    // When look() next has something of a rate window to judge (its middle,
    // its end), on the line's time: until then a look that brings nothing
    // changes nothing. The window counts on the machine's time, which the
    // line's stays behind through a forgiven stall: the look then judges a
    // little later than it could, never wrongly.
    Nanos next_judged() const {
        if (window_start_ == kLongAgo) return kNever;
        return window_line_start_ + (half_at_ == kLongAgo ? kRateWindow / 2 : kRateWindow);
    }
    std::size_t held() const { return held_.size(); }

    // The time between characters: the port's, or the device's own while it
    // is followed.
    Nanos pace() const { return following_ ? follow_time_ : char_time_; }
    bool following() const { return following_; }
    // How long a status read that finds no data gathers: a few character
    // times, and never less than a slice (a followed device's own, as far
    // as its room allows).
    Nanos gather_time() const {
        const Nanos slice =
            following_ ? std::clamp(kGatherRoom * pace(), kGatherSlice, kFollowedGatherSlice)
                       : kGatherSlice;
        return std::max(kGatherChars * pace(), slice);
    }
    // The rate (characters a second) the device was measured at when it was
    // first followed: handed out once in the pacer's life.
    std::optional<double> first_followed();
    // Whether first_followed() has a rate to hand out.
    bool followed_news() const { return first_followed_.has_value(); }

    // How many characters the backlog keeps now.
    std::size_t backlog_limit() const;

private:
    struct Held {
        Nanos arrival = kLongAgo;
        Arrival c;
    };
    // The characters held, oldest first: a ring that grows by doubling, so
    // that a character in and out costs no allocation.
    class HeldRing {
    public:
        bool empty() const { return size_ == 0; }
        std::size_t size() const { return size_; }
        Held& front() { return slots_[head_]; }
        const Held& front() const { return slots_[head_]; }
        void pop_front() {
            head_ = (head_ + 1) & (slots_.size() - 1);
            --size_;
        }
        void push_back(const Held& h) {
            if (size_ == slots_.size()) grow();
            slots_[(head_ + size_) & (slots_.size() - 1)] = h;
            ++size_;
        }

    private:
        void grow();
        std::vector<Held> slots_;  // a power of two of them, or none
        std::size_t head_ = 0;
        std::size_t size_ = 0;
    };

    // When the front character goes out: worked out once after each change
    // (paced_release), as every look asks it.
    Nanos front_release() const;
    Nanos paced_release() const;
    void measure_rate(Nanos now, Nanos came);
    void follow(double rate, double pace_rate, Nanos now);
    void stop_following() {
        following_ = leaving_ = false;
        release_known_ = false;
    }

    Nanos char_time_ = 1;
    HeldRing held_;
    Nanos last_release_ = kLongAgo;
    mutable Nanos release_ = kNever;  // front_release, while release_known_
    mutable bool release_known_ = false;

    // The device's own rate, when it is faster than the port's; on the
    // machine's time.
    Nanos window_start_ = kLongAgo;
    Nanos window_line_start_ = kLongAgo;  // the same on the line's time
    std::size_t window_count_ = 0;
    Nanos half_at_ = kLongAgo;    // the first look past the window's middle
    std::size_t half_count_ = 0;  // what came in hand before it
    std::size_t last_window_count_ = 0;
    std::size_t busiest_second_ = 0;
    int fast_windows_ = 0;
    bool following_ = false;
    bool leaving_ = false;  // slower again: back to the port's pace once the backlog is out
    Nanos follow_time_ = 1;
    std::optional<double> first_followed_;
    bool followed_once_ = false;
};

}  // namespace pc
