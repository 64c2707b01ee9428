// The lines' time: the machine's time less the host's hiccups.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "pc/clock/clock.h"
#include "pc/clock/job_stops.h"

namespace pc {

// A program polling a port on the PC runs without pause. Ours shares the
// processor: the host takes it away now and then (a timer tick costs a
// virtual machine some 10-20 us every millisecond; a busy host can keep a
// thread waiting for milliseconds). A gap between two looks at the lines
// that the program did not ask for (by delay, getch or a wait for data) is
// forgiven beyond a hiccup's length (see below), so the host's hiccups do
// not cost characters that the program would have read in time; but at most
// kShare of the time is forgiven, so a reader that is steadily too slow
// still sees its overruns. A wait that wakes later than asked is forgiven
// its lateness. Virtual time has no hiccups and is never adjusted.
//
// A busy host also shares the processor out in slices of milliseconds,
// over and over: a credit of 5 % cannot cover that, yet the program lost
// nothing of its own. On any line, a gap long enough to be a slice asks the
// thread's processor time (Clock::thread_time) how much of it the program
// ran; the rest was the host's (or a starved virtual machine's other work)
// and is forgiven in full, and only what the program ran is judged against
// the credit. A program that is steadily too slow runs through its gaps
// and still sees its overruns.
//
// On a line whose time is ours (simulated, replayed, scripted) a hiccup is
// short. A tty's characters keep coming in real time and wait in the
// driver meanwhile; every forgiven gap leaves them that much later for the
// rest of the run, so only a gap that could cost a character (beyond an
// eighth of a character time) is forgiven there, not the host's every tick;
// and what was forgiven is made up again as the program takes the
// characters that waited (taken()). A stop by job control that the
// process was continued from (job_stops.h) is forgiven whole, on any line:
// what came meanwhile is handed over as fast as the program takes it.
class LineClock final : public Clock {
public:
    // On a line of our own, a gap is a hiccup beyond a quarter of a
    // character time, but never beyond 1 us nor below 250 ns: a program's
    // own passes are shorter, so its looks do not spend the credit that a
    // real hiccup needs, and at a million characters a second a hiccup
    // still costs no character.
    static constexpr Nanos kLongestHiccup = kMicro;
    static constexpr Nanos kShortestHiccup = 250;
    // A tty followed at a megabyte a second leaves a program under a
    // microsecond a character: its three gaps a pass must stay well below.
    static constexpr Nanos kShortestTtyHiccup = 50;
    static constexpr Nanos kShare = 20;  // 1/20 = 5 % of the time
    // A virtual machine's host can take the processor away for several
    // milliseconds, a few times in a row: the credit saved up covers that.
    static constexpr Nanos kMaxCredit = 50 * kMilli;
    // A tty's characters wait in hand through a stall and what was forgiven
    // is made up again as the program takes them (taken()), so a tty can
    // forgive a busy desktop's stalls: half the time, 500 ms in one burst.
    // A program more than twice too slow still sees its overruns.
    static constexpr Nanos kTtyShare = 2;
    static constexpr Nanos kTtyMaxCredit = 500 * kMilli;
    // Lateness of a wake-up that costs nothing at any rate we sleep at.
    static constexpr Nanos kLateTolerance = 250 * kMicro;
    // A gap this long asks whether the program ran
    // through it: a host's slice is longer, its ticks (a few tens of
    // microseconds) are shorter and left to the credit, and the question (a
    // system call) stays off the common path.
    static constexpr Nanos kAskThreadTime = 100 * kMicro;
    // How old the processor time read last may be when a long gap ends: the
    // program ran at most the whole time from that reading to the gap, so a
    // recent one tells its share of the gap to within the host's ticks.
    static constexpr Nanos kThreadTimeAge = 2 * kMilli;
    // A tty handing over what it held, as fast as the program takes it,
    // leaves its time on the next character at each take (taken()): the
    // look after one finds that one due whatever the time, so the clock is
    // read only every so many of them, and the passes between share the
    // reading's gap as each would have had its own.
    static constexpr int kPinnedLooks = 8;

    // own_time: the line's characters are made here (not a tty's).
    LineClock(const Clock& base, bool own_time)
        : base_(base),
          ran_(base.thread_time()),
          real_(!base.is_virtual()),
          own_time_(own_time),
          credit_(own_time ? kMaxCredit : kTtyMaxCredit) {}
    // One of the program's looks: the gap since the last one is measured and
    // forgiven as far as the rules allow; returns the line time. A look
    // after a take that left the line on its next character (taken()) reads
    // no clock, kPinnedLooks - 1 times in a row at most.
    Nanos look() override {
        if (pinned_ && passes_ < kPinnedLooks) {
            pinned_ = false;
            ++passes_;
            return last_ - forgiven_;
        }
        return look_at_the_clock();
    }
    // Within one access, after the machine applied what the look before
    // found due (update's further rounds). On a tty the time between is the
    // machine's handling of those characters, however long the host stalled
    // it, and is forgiven whole: charged as a look of the program's, it added
    // a hiccup to the pass, and a pass woken late onto a character due (its
    // tolerance), this look, the status read and the read of the character
    // came to four hiccups, half a character time, the spacing of a backlog
    // that catches up: the next character fell due before the program could
    // read the one it had seen. A line of our own makes its characters
    // during that time, as during any other, and looks as usual.
    Nanos look_again() override;
    // The line's characters now take this long each. On a tty a hiccup is an
    // eighth of a character time: a tty that has fallen behind releases its
    // backlog at half the character time, and a program's pass spans up to
    // three gaps between looks (status, receive buffer, status), which must
    // not add up to that.
    void set_char_time(Nanos t) {
        hiccup_ = own_time_ ? std::clamp(t / 4, kShortestHiccup, kLongestHiccup)
                            : std::max(t / 8, kShortestTtyHiccup);
    }
    // The line time now, without counting as one of the program's looks.
    Nanos now() const override { return base_.now() - forgiven_; }
    bool is_virtual() const override { return !real_; }
    void charge_call() override {}
    void advance_to(Nanos) override {}

    // `total`: the time the stand-in PC has spent on its own bookkeeping so
    // far (the trace's), which looks forgive from now on.
    void count_own_time(const Nanos* total) { trace_work_.follow(total); }
    // `total`: the time the line has spent so far on its own work (reading
    // and decoding what a device's driver holds), forgiven the same way.
    void count_line_work(const Nanos* total) { line_work_.follow(total); }
    // The program waits on purpose: the time until the wait ends counts in
    // full. A stop by job control since its last look is not the wait's:
    // it is forgiven first, so that what comes in while the program waits
    // is not stamped the whole stop late.
    void waits();
    // The wait on purpose is over: from now on the program runs again, and
    // the way to its next look is a gap like any other. Work done during
    // the wait was no gap of the program's.
    void resumes();
    // The stand-in PC itself held the processor for `span` (opening the
    // window): not the program's time, so forgiven in full, beside the
    // credit; the program's next gap is measured from now.
    void platform_took(Nanos span);
    // A pause that should have ended at `until` ended at `woke`: lateness is
    // forgiven, and from the wake-up on the program is polling again, so the
    // way back to its next look is a gap like any other.
    void woke_late(Nanos until, Nanos woke);
    // On a tty the program has just taken a character and the line's next
    // one is due at `next` (line time; kNever: none in hand). Time forgiven
    // for a stall left the device's characters waiting in hand; they are
    // handed over as fast as the program takes them, spending what was
    // forgiven, until the line is back in step with their arrival. With
    // none in hand the line is in step at once. A line of our own keeps its
    // time: its characters were never made during the stall. The line moves
    // on from the look that took the character: the machine's own handling
    // of it since is part of the gap to the next look, and forgiven with it,
    // which must not leave the next character short of due.
    void taken(Nanos next) {
        pinned_ = false;
        if (own_time_ || forgiven_ == 0) return;
        make_up(next);
    }
    // How far the line time is behind the machine's: what was forgiven and
    // not yet made up again (PC_STATS's COMn_forgiven_ms).
    Nanos forgiven() const { return forgiven_; }
    // The longest the program went without a look that it did not ask for.
    Nanos largest_gap() const { return largest_gap_; }
    // A line time as machine time.
    Nanos to_machine(Nanos line_time) const {
        return line_time == kNever ? kNever : line_time + forgiven_;
    }

private:
    Nanos look_at_the_clock();
    // taken() with something forgiven to make up.
    void make_up(Nanos next);
    // A running total of the stand-in PC's own time, and how much of it
    // the looks have seen.
    struct Work {
        const Nanos* total = nullptr;
        Nanos seen = 0;
        void follow(const Nanos* t) {
            total = t;
            seen = t ? *t : 0;
        }
        // What was added since the last take.
        Nanos take() {
            if (!total) return 0;
            return *total - std::exchange(seen, *total);
        }
    };
    void settle_work() {
        trace_work_.take();
        line_work_.take();
    }
    // Of a gap of `gap` beyond the stand-in PC's `own` work, ending at `t`,
    // the part in which the thread did not run. Its processor time since the
    // last reading, less all of the time from that reading to the gap
    // (which it ran at most; its waits on purpose taken off, in which it ran
    // next to nothing) and less the stand-in's work, is what it ran in the
    // gap, at least: with no reading, it ran all of it.
    Nanos host_took(Nanos t, Nanos gap, Nanos own);
    void note_thread_time(Nanos t) {
        thread_time_ = ran_.now();
        thread_time_at_ = t;
        read_thread_time_by_ = t + kThreadTimeAge;
        waited_since_reading_ = 0;
    }
    // Stood still since (a stop by job control): the reading no longer
    // tells what it ran.
    void forget_thread_time() {
        thread_time_at_ = kNever;
        read_thread_time_by_ = 0;
        waited_since_reading_ = 0;
    }
    // A wait on purpose that began at wait_from_ ended at `t`: the reading
    // stays good, the wait taken off what the thread ran since it (a reading
    // at every wake-up, a system call, would cost a fast line's gathering
    // pause more than the rest of its wake-up), and its age is counted in
    // the time the thread was awake.
    void waited_until(Nanos t);
    // At a reading after `passes` passes, the earlier of them pinned: their
    // share of `gap` given back; this look's own share returned.
    Nanos share_pinned_gap(Nanos gap, int passes);

    const Clock& base_;
    const Clock& ran_;  // the program thread's processor time
    const bool real_;
    const bool own_time_;
    Nanos forgiven_ = 0;
    Nanos last_ = kNever;  // the last look (kNever: the program waited on purpose)
    Nanos credit_;
    Nanos largest_gap_ = 0;
    Nanos hiccup_ = kLongestHiccup;
    Work trace_work_;
    Work line_work_;
    std::uint64_t continued_ = times_continued();  // job-control stops known of at the last look
    // The thread's processor time read last, at line-clock machine time
    // `thread_time_at_` (kNever: none that tells), and when to read it again.
    Nanos thread_time_ = 0;
    Nanos thread_time_at_ = kNever;
    Nanos read_thread_time_by_ = 0;
    // The last take left the line's time on the next character (taken());
    // the passes since the clock was last read, this look's among them.
    bool pinned_ = false;
    int passes_ = 1;
    // The waits on purpose since that reading, all told, and when the one
    // under way began (kNever: none).
    Nanos waited_since_reading_ = 0;
    Nanos wait_from_ = kNever;
};

}  // namespace pc
