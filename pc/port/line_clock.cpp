// The lines' time: how a look measures and forgives a gap, and how a tty
// makes up what was forgiven.
#include "pc/port/line_clock.h"

#include <algorithm>
#include <utility>

#include "pc/clock/job_stops.h"

namespace pc {

Nanos LineClock::look_at_the_clock() {
    pinned_ = false;
    const int passes = std::exchange(passes_, 1);
    const Nanos t = base_.now();
    // The stand-in PC's own work between two looks (writing the trace,
    // reading a device's driver) is no part of the program's time:
    // forgiven in full.
    Nanos own = trace_work_.take() + line_work_.take();
    const std::uint64_t continued = times_continued();
    if (continued != continued_) {
        // Stopped by job control and continued since the last look: the
        // gap is the stop's, not the program's, and is forgiven whole.
        continued_ = continued;
        if (real_ && last_ != kNever) forgiven_ += t - last_;
        last_ = t;
        forget_thread_time();
        return t - forgiven_;
    }
    if (real_ && last_ != kNever) {
        own = std::clamp<Nanos>(own, 0, t - last_);
        forgiven_ += own;
        Nanos gap = t - last_ - own;
        largest_gap_ = std::max(largest_gap_, gap);
        if (gap > kAskThreadTime) {
            const Nanos host = host_took(t, gap, own);
            forgiven_ += host;
            gap -= host;
        } else if (t >= read_thread_time_by_) {
            note_thread_time(t);
        }
        // With the line back in step at the last take, nothing was taken
        // from the earlier passes to give back.
        if (passes > 1 && forgiven_ > 0) gap = share_pinned_gap(gap, passes);
        credit_ = own_time_ ? std::min(kMaxCredit, credit_ + gap / kShare)
                            : std::min(kTtyMaxCredit, credit_ + gap / kTtyShare);
        if (gap > hiccup_) {
            const Nanos stall = std::min(gap - hiccup_, credit_);
            credit_ -= stall;
            forgiven_ += stall;
        }
    }
    last_ = t;
    return t - forgiven_;
}

// The passes before this look's own were each a take of a character the
// line held and a look that found the next one due (pinned_), their time
// not read: a take then moved the line on by a whole character time, where
// with its own reading it would have moved it that pass's time less. So
// their share of the gap is given back, up to a hiccup each and beyond that
// from the credit, as their own looks would have forgiven it; what is left
// moves the line on, as from a program too slow for it. This look keeps an
// even share of its own.
Nanos LineClock::share_pinned_gap(Nanos gap, int passes) {
    const Nanos own_share = gap / passes;
    const Nanos earlier = gap - own_share;
    const Nanos free = std::min(earlier, hiccup_ * (passes - 1));
    credit_ = std::min(kTtyMaxCredit, credit_ + earlier / kTtyShare);
    const Nanos from_credit = std::min(earlier - free, credit_);
    credit_ -= from_credit;
    forgiven_ += free + from_credit;
    return own_share;
}

Nanos LineClock::look_again() {
    // After looks that were not read, the time since the last reading is
    // the program's passes, not the machine's handling.
    if (own_time_ || !real_ || last_ == kNever || times_continued() != continued_ || passes_ > 1)
        return look();
    const Nanos t = base_.now();
    settle_work();  // within the span forgiven here
    forgiven_ += t - last_;
    last_ = t;
    return t - forgiven_;
}

void LineClock::waits() {
    pinned_ = false;
    const std::uint64_t continued = times_continued();
    if (continued != continued_) {
        continued_ = continued;
        if (real_ && last_ != kNever) forgiven_ += base_.now() - last_;
    }
    last_ = kNever;
    wait_from_ = real_ ? base_.now() : kNever;
}

void LineClock::resumes() {
    pinned_ = false;
    passes_ = 1;
    if (real_) {
        last_ = base_.now();
        waited_until(last_);
    }
    settle_work();
}

void LineClock::waited_until(Nanos t) {
    if (wait_from_ != kNever && thread_time_at_ != kNever && t > wait_from_) {
        waited_since_reading_ += t - wait_from_;
        read_thread_time_by_ += t - wait_from_;
    }
    wait_from_ = kNever;
    if (thread_time_at_ == kNever) note_thread_time(t);
}

void LineClock::platform_took(Nanos span) {
    if (!real_ || span <= 0) return;
    pinned_ = false;
    forgiven_ += span;
    if (last_ != kNever) last_ = base_.now();
}

void LineClock::woke_late(Nanos until, Nanos woke) {
    pinned_ = false;
    passes_ = 1;
    // On a fast line even a slightly late wake-up costs characters.
    const Nanos tolerance = std::min(kLateTolerance, hiccup_);
    if (real_ && woke > until + tolerance) forgiven_ += woke - until - tolerance;
    last_ = real_ ? woke : kNever;
    if (real_) waited_until(woke);
    settle_work();
}

void LineClock::make_up(Nanos next) {
    if (next == kNever) {
        forgiven_ = 0;
        return;
    }
    const Nanos ahead = next - (last_ != kNever ? last_ - forgiven_ : now());
    if (ahead <= 0) return;
    // Made up in full: the line's time at the last look is the next
    // character's, which the next look finds due.
    pinned_ = real_ && last_ != kNever && forgiven_ >= ahead;
    forgiven_ -= std::min(forgiven_, ahead);
}

Nanos LineClock::host_took(Nanos t, Nanos gap, Nanos own) {
    const Nanos read_at = thread_time_at_, read = thread_time_;
    const Nanos awake = last_ - read_at - waited_since_reading_;
    note_thread_time(t);
    if (read_at == kNever) return 0;
    const Nanos ran = thread_time_ - read - awake - own;
    return gap - std::clamp<Nanos>(ran, 0, gap);
}

}  // namespace pc
