// The line time forgives the host's hiccups, and only them: a program that
// polls in time loses no character to a stall of the host, a program that
// is steadily too slow or waits on purpose still sees its overruns, and a
// tty's characters are not held back for the host's every tick.
#include "pc/port/line_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc/clock/job_stops.h"
#include "support/hand_clock.h"

namespace pc {
namespace {

using support::HandClock;

// One step of a program's life: `looks` looks at the line, `every` apart
// (a polling loop), or a single look after a gap.
struct Step {
    Nanos every;
    int looks;
};

struct Case {
    const char* name;
    Nanos char_time;
    bool simulated;
    std::vector<Step> steps;
    Nanos least_forgiven, most_forgiven;
};

TEST(LineClock, ForgivesHostStallsButNotASlowOrWaitingProgram) {
    constexpr Nanos us = kMicro, ms = kMilli;
    const Nanos c9600 = 1041667, c115200 = 86806, c10M = 1000;
    const std::vector<Case> cases = {
        {"a stall in a polling loop is forgiven beyond a hiccup",
         c115200,
         true,
         {{60, 100000}, {4 * ms, 1}, {60, 1000}},
         4 * ms - 1 * us,
         4 * ms - 1 * us},
        {"at 10 Mbaud a hiccup is a quarter of a character",
         c10M,
         true,
         {{60, 100000}, {20 * us, 1}},
         20 * us - 250,
         20 * us - 250},
        // The program's own passes, longer than the shortest hiccup but
        // under a quarter of a character, must leave the credit whole for
        // the stalls that follow.
        {"passes of 400 ns at 115200 baud spend nothing",
         c115200,
         true,
         {{400, 2000000}, {4 * ms, 1}, {400, 10000}, {2 * ms, 1}},
         6 * ms - 2 * us,
         6 * ms - 2 * us},
        {"a burst of stalls is covered up to the credit",
         c115200,
         true,
         {{60, 100000}, {30 * ms, 1}, {60, 1000}, {30 * ms, 1}},
         50 * ms,
         52 * ms},
        {"a program steadily too slow gets 5 % at most",
         c9600,
         true,
         {{2 * ms, 5000}},
         0,
         10 * kSecond / 20 + 52 * ms},
        {"on a tty a tick is no hiccup",
         c9600,
         false,
         {{60, 100000}, {20 * us, 1000}, {120 * us, 10}},
         0,
         0},
        {"a tty forgives a busy desktop's stalls",
         c9600,
         false,
         {{60, 100000}, {300 * ms, 1}, {60, 1000}, {30 * ms, 10}},
         600 * ms - 11 * (c9600 / 8),
         600 * ms - 11 * (c9600 / 8)},
        {"a tty program three times too slow gets half the time",
         c9600,
         false,
         {{3 * c9600, 5000}},
         5000 * 3 * c9600 / 2 - 1,
         5000 * 3 * c9600 / 2 + 500 * ms},
        {"on a tty a stall beyond an eighth of a character is forgiven",
         c9600,
         false,
         {{60, 100000}, {4 * ms, 1}},
         4 * ms - c9600 / 8,
         4 * ms - c9600 / 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock base;
        LineClock line(base, c.simulated);
        line.set_char_time(c.char_time);
        line.look();
        for (const Step& s : c.steps) {
            for (int i = 0; i < s.looks; ++i) {
                base.t += s.every;
                line.look();
            }
        }
        EXPECT_GE(line.forgiven(), c.least_forgiven) << "forgiven " << line.forgiven() << " ns";
        EXPECT_LE(line.forgiven(), c.most_forgiven) << "forgiven " << line.forgiven() << " ns";
        EXPECT_EQ(line.look(), base.t - line.forgiven())
            << "line time is machine time less what was forgiven";
        EXPECT_EQ(line.to_machine(line.look()), base.t);
    }
}

// A busy host shares the processor out in slices of milliseconds: a gap in
// which the program's thread did not run is the host's, forgiven beyond the
// credit, on a line of our own and on a tty; what the thread ran is judged
// as before.
TEST(LineClock, AGapTheThreadDidNotRunIsTheHosts) {
    constexpr Nanos us = kMicro, ms = kMilli;
    const Nanos c9600 = 1041667, c115200 = 86806;
    constexpr Nanos kAll = -1;
    // `looks` looks `every` apart, the thread running `ran` of each gap; a
    // wait on purpose of `every` first, when `waits`.
    struct HostStep {
        Nanos every;
        int looks;
        Nanos ran = kAll;
        bool waits = false;
    };
    struct HostCase {
        const char* name;
        Nanos char_time;
        bool simulated;
        std::vector<HostStep> steps;
        Nanos least_forgiven, most_forgiven;
        bool last_step_only = false;  // the bounds are what the last step forgave
    };
    // A polling program (60 ns passes) stalled by the host in slices of 4 ms
    // the thread `ran` of, 40 times: 160 ms, three times the credit.
    const auto sliced = [](Nanos ran) {
        std::vector<HostStep> steps = {{60, 10000}};
        for (int i = 0; i < 40; ++i) {
            steps.push_back({4 * ms, 1, ran});
            steps.push_back({60, 10000});
        }
        return steps;
    };
    // The credit spent on the program's own slow passes (3 ms each, the
    // thread running), then `step`.
    const auto spent_then = [](HostStep step) {
        std::vector<HostStep> steps = {{60, 10000}, {3 * ms, 40}, {60, 10}};
        steps.push_back(step);
        return steps;
    };
    // The same on a tty, whose credit (half the time, 500 ms) takes longer
    // to spend: 3 s of such passes.
    const auto tty_spent_then = [](HostStep step) {
        std::vector<HostStep> steps = {{60, 10000}, {3 * ms, 1000}, {60, 10}};
        steps.push_back(step);
        return steps;
    };
    const std::vector<HostCase> cases = {
        {"slices the thread stood still in are forgiven whole", c115200, true, sliced(0), 160 * ms,
         160 * ms},
        {"of slices it ran half of, the half is judged by the credit", c115200, true,
         sliced(2 * ms), 80 * ms + 50 * ms, 80 * ms + 56 * ms},
        {"a program steadily too slow runs through its gaps: 5 % at most",
         c9600,
         true,
         {{2 * ms, 5000}},
         0,
         10 * kSecond / 20 + 52 * ms},
        // A host's tick is left to the credit, and the question unasked.
        {"gaps under a slice are the credit's",
         c115200,
         true,
         {{60, 1000}, {50 * us, 4000, 0}},
         50 * ms,
         50 * ms + 11 * ms},
        // The time asleep tells nothing of what the program ran after it.
        {"a slow pass after a wait on purpose is the program's", c115200, true,
         spent_then({3 * ms, 1, kAll, true}), 0, 1 * ms, true},
        {"a slice after a wait on purpose is the host's", c115200, true,
         spent_then({3 * ms, 1, 0, true}), 3 * ms, 3 * ms + 500 * us, true},
        {"a tty's slices the thread stood still in are forgiven whole", c9600, false, sliced(0),
         160 * ms, 160 * ms},
        {"on a tty, a slice after the credit is spent is the host's", c115200, false,
         tty_spent_then({3 * ms, 1, 0}), 3 * ms, 3 * ms + 500 * us, true},
        {"on a tty, a slow pass after the credit is spent is the program's", c115200, false,
         tty_spent_then({3 * ms, 1}), 0, 1500 * us + 100 * us, true},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock base, thread;
        base.thread = &thread;
        LineClock line(base, c.simulated);
        line.set_char_time(c.char_time);
        line.look();
        Nanos before_last = 0;
        for (const HostStep& s : c.steps) {
            before_last = line.forgiven();
            if (s.waits) {
                line.waits();
                base.t += s.every;
                line.woke_late(base.t, base.t);
            }
            for (int i = 0; i < s.looks; ++i) {
                base.t += s.every;
                thread.t += s.ran == kAll ? s.every : s.ran;
                line.look();
            }
        }
        const Nanos forgiven = line.forgiven() - (c.last_step_only ? before_last : 0);
        EXPECT_GE(forgiven, c.least_forgiven) << "forgiven " << forgiven << " ns";
        EXPECT_LE(forgiven, c.most_forgiven) << "forgiven " << forgiven << " ns";
    }
}

// The thread's processor time is a system call: a program polling without
// long gaps asks it only every few milliseconds of its time awake, on any
// line, and whether or not it pauses between its passes (a status read that
// gathers what comes in, 2 ms at a time).
TEST(LineClock, ThePollingPathSeldomAsksTheThreadsTime) {
    struct CountingThreadTime final : Clock {
        Nanos now() const override {
            ++asked;
            return base->t;
        }
        bool is_virtual() const override { return false; }
        void charge_call() override {}
        void advance_to(Nanos) override {}
        const HandClock* base = nullptr;
        mutable int asked = 0;
    };
    for (const bool pauses : {false, true}) {
        for (const bool simulated : {true, false}) {
            SCOPED_TRACE(std::string(simulated ? "a line of our own" : "a tty") +
                         (pauses ? ", pausing 2 ms every 1000 passes" : ""));
            HandClock base;
            CountingThreadTime thread;
            thread.base = &base;
            base.thread = &thread;
            LineClock line(base, simulated);
            line.set_char_time(10 * kMicro);
            for (int i = 0; i < 1000000; ++i) {  // 60 ms of 60 ns passes
                base.t += 60;
                line.look();
                if (pauses && i % 1000 == 999) {
                    line.waits();
                    base.t += 2 * kMilli;
                    line.woke_late(base.t, base.t);
                }
            }
            const int most = int(60 * kMilli / LineClock::kThreadTimeAge) + 1;
            EXPECT_LE(thread.asked, most);
            EXPECT_GE(thread.asked, most / 2) << "the reading went stale";
        }
    }
}

// A tty that hands over what it held while the program waited, as fast as
// the program takes it: each look finds exactly the next character due (not
// two: no overrun), and the clock is read once every kPinnedLooks of them
// (here: at most one look in four).
TEST(LineClock, ABacklogHandedOverReadsTheClockOnceEveryFewLooks) {
    struct CountingClock final : Clock {
        Nanos now() const override {
            ++read;
            return t;
        }
        bool is_virtual() const override { return false; }
        void charge_call() override {}
        void advance_to(Nanos) override {}
        Nanos t = 0;
        mutable int read = 0;
    };
    constexpr Nanos kPace = kMicro;  // a device followed at 1 MB/s
    constexpr int kChars = 1600;
    CountingClock base;
    LineClock line(base, false);
    line.set_char_time(kPace);
    base.t = 10 * kMilli;
    line.look();
    // The program paused 2 ms for data; the first of what came was due at once.
    line.waits();
    const Nanos first = base.t + 50 * kMicro;
    base.t += 2 * kMilli;
    line.woke_late(first, base.t);
    const int reads_before = base.read;
    for (int k = 0; k < kChars; ++k) {
        const Nanos due = first + k * kPace;
        const Nanos seen = line.look();  // the status read
        ASSERT_GE(seen, due) << "character " << k << " not due at its look";
        ASSERT_LT(seen, due + kPace) << "the next one due too at character " << k;
        base.t += 60;  // the rest of the pass: the byte's read, the pixel, the keyboard
        line.taken(due + kPace);
        base.t += 60;
    }
    EXPECT_LE(base.read - reads_before, kChars / 4);
}

TEST(LineClock, AWaitOnPurposeCountsInFullAndALateWakeUpIsForgiven) {
    HandClock base;
    LineClock line(base, true);
    line.set_char_time(1041667);
    line.look();
    line.waits();
    base.t += 100 * kMilli;  // delay(100)
    line.look();
    EXPECT_EQ(line.forgiven(), 0) << "a delay is the program's own time";

    // A wait for data asked to end at 1 ms and woke at 3 ms. At 9600 baud a
    // line of our own calls 1 us a hiccup: lateness beyond it is forgiven.
    const Nanos until = base.t + kMilli;
    line.waits();
    base.t += 3 * kMilli;
    line.woke_late(until, base.t);
    line.look();
    EXPECT_EQ(line.forgiven(), 2 * kMilli - LineClock::kLongestHiccup);

    // Not late enough to matter.
    const Nanos forgiven = line.forgiven();
    line.waits();
    line.woke_late(base.t, base.t + LineClock::kLongestHiccup);
    EXPECT_EQ(line.forgiven(), forgiven);

    // After the wake-up the program polls again: the way back to its next
    // look is a gap like any other, forgiven beyond a hiccup.
    base.t += LineClock::kLongestHiccup;
    line.woke_late(base.t, base.t);
    base.t += 50 * kMicro;
    line.look();
    EXPECT_EQ(line.forgiven(), forgiven + 50 * kMicro - LineClock::kLongestHiccup);
}

// On a tty what was forgiven is made up as the program takes the
// characters that waited; a line of our own keeps its time.
TEST(LineClock, ATtyCatchesUpAsTheProgramTakesWhatWaited) {
    struct CatchUpCase {
        const char* name;
        bool simulated;
        Nanos next_after_now;  // the line's next character, from line time now
        bool none_in_hand;
        Nanos lag_after;  // from a lag of 10 ms
    };
    constexpr Nanos ms = kMilli;
    const CatchUpCase cases[] = {
        {"the next one is made due at once", false, 1 * ms, false, 9 * ms},
        {"no further than what was forgiven", false, 30 * ms, false, 0},
        {"one already due changes nothing", false, -1 * ms, false, 10 * ms},
        {"none in hand: in step at once", false, 0, true, 0},
        {"a line of our own keeps its time", true, 1 * ms, false, 10 * ms},
    };
    for (const CatchUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock base;
        LineClock line(base, c.simulated);
        line.set_char_time(1041667);
        line.look();
        // A stall of 10 ms beyond a hiccup.
        base.t += 10 * ms + (c.simulated ? LineClock::kLongestHiccup : 1041667 / 8);
        line.look();
        ASSERT_EQ(line.forgiven(), 10 * ms);
        line.taken(c.none_in_hand ? kNever : line.now() + c.next_after_now);
        EXPECT_EQ(line.forgiven(), c.lag_after);
    }
}

// The character after one taken is due at the next look, however long
// the machine took between the look that took it and taken(), and however
// much of the gap to the next look is forgiven: a line behind its device
// must hand over what waited without a look that finds nothing.
TEST(LineClock, TheNextCharacterIsDueAtTheLookAfterATake) {
    constexpr Nanos kPace = 950;  // a device followed at about 1 MB/s
    for (const Nanos handling : {Nanos(0), Nanos(100), Nanos(400), Nanos(2000)}) {
        SCOPED_TRACE("handled for " + std::to_string(handling) + " ns");
        HandClock base;
        LineClock line(base, false);
        line.set_char_time(kPace);
        line.look();
        base.t += 10 * kMilli;  // a pause that gathered
        line.woke_late(0, base.t);
        Nanos next = line.now() + kPace;
        for (int k = 0; k < 100; ++k) {
            base.t += 200;
            line.look();  // the read that takes a character
            base.t += handling;
            line.taken(next);
            base.t += 200;
            ASSERT_GE(line.look(), next) << "the next character was not due at look " << k;
            next += kPace;
        }
        EXPECT_GT(line.forgiven(), 0) << "still behind: each take moved the line on";
    }
}

// The stand-in PC's own work (opening the window) is forgiven in full,
// once, whether the program was polling or had just waited on purpose.
TEST(LineClock, ThePlatformsOwnTimeIsForgivenInFull) {
    struct PlatformCase {
        const char* name;
        bool polling;  // the program looked just before (else it had waited on purpose)
        bool simulated;
        Nanos forgiven;
    };
    constexpr Nanos kOpen = 32 * kMilli;
    const PlatformCase cases[] = {
        {"after a wait on purpose, on a tty", false, false, kOpen},
        {"while polling, on a tty: not forgiven twice", true, false, kOpen},
        {"while polling, on a line of our own", true, true, kOpen},
    };
    for (const PlatformCase& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock base;
        LineClock line(base, c.simulated);
        line.set_char_time(1000);
        line.look();
        if (!c.polling) line.waits();
        base.t += kOpen;
        line.platform_took(kOpen);
        base.t += 100;
        line.look();
        EXPECT_EQ(line.forgiven(), c.forgiven);
    }
}

// The time the trace takes between two looks, and a tty's reading of its
// driver, are forgiven in full, beyond the credit, on a line of our own and
// on a tty; the program's own time beside them is judged as before; and a
// wait's tracing or reading does not move the line back.
TEST(LineClock, TheStandInsOwnTimeIsNotTheProgramsTime) {
    struct OwnCase {
        const char* name;
        bool simulated;
        Nanos own;   // traced between two looks
        Nanos read;  // spent by a tty reading its driver between them
        Nanos pass;  // the program's own time between them
        bool waited;
        Nanos forgiven;  // after 100 looks
    };
    const OwnCase cases[] = {
        {"a line of our own, 3 us traced a look", true, 3 * kMicro, 0, 200, false,
         100 * 3 * kMicro},
        {"a tty, 3 us traced a look", false, 3 * kMicro, 0, 100, false, 100 * 3 * kMicro},
        {"traced during waits on purpose", true, 3 * kMicro, 0, 200, true, 0},
        {"a tty, 70 us reading its driver a look", false, 0, 70 * kMicro, 100, false,
         100 * 70 * kMicro},
        {"a tty traced and reading its driver", false, 3 * kMicro, 70 * kMicro, 100, false,
         100 * 73 * kMicro},
        {"a tty reading its driver during waits on purpose", false, 0, 70 * kMicro, 100, true, 0},
    };
    for (const OwnCase& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock base;
        LineClock line(base, c.simulated);
        line.set_char_time(10 * kMicro);
        Nanos traced = 0, read = 0;
        line.count_own_time(&traced);
        line.count_line_work(&read);
        line.look();
        for (int k = 0; k < 100; ++k) {
            if (c.waited) line.waits();
            base.t += c.own + c.read + c.pass;
            traced += c.own;
            read += c.read;
            line.look();
        }
        EXPECT_EQ(line.forgiven(), c.forgiven);
    }
}

// A stop by job control that the process was continued from is forgiven
// whole, on any line; the same gap without one is a stall, forgiven within
// the credit; what came meanwhile on a tty is then handed over as fast as
// the program takes it.
TEST(LineClock, AStopByJobControlIsForgivenWhole) {
    struct StopCase {
        const char* name;
        bool simulated;
        bool continued;  // SIGCONT came during the gap
        bool waited;     // the program waited on purpose before it
        Nanos gap;
        Nanos forgiven;
    };
    constexpr Nanos s = kSecond;
    constexpr Nanos tty_hiccup = 1041667 / 8;
    const StopCase cases[] = {
        {"a 12 s stop on a tty", false, true, false, 12 * s, 12 * s},
        {"a 12 s stop on a line of our own", true, true, false, 12 * s, 12 * s},
        {"a short stop, whole too", false, true, false, 3 * kMilli, 3 * kMilli},
        {"the same gap, no stop: a stall, within the credit", false, false, false, 12 * s,
         LineClock::kTtyMaxCredit},
        {"a stop during a wait on purpose: the wait's", false, true, true, 12 * s, 0},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock base;
        LineClock line(base, c.simulated);
        line.set_char_time(1041667);
        for (int i = 0; i < 2000; ++i) {  // polling, passes shorter than a hiccup: nothing forgiven
            base.t += 800;
            line.look();
        }
        ASSERT_EQ(line.forgiven(), 0);
        if (c.waited) line.waits();
        base.t += c.gap;
        if (c.continued) pc::note_continued();
        line.look();
        EXPECT_EQ(line.forgiven(), c.forgiven);
        // The next look is an ordinary one again.
        base.t += 800;
        line.look();
        EXPECT_EQ(line.forgiven(), c.forgiven);
    }
    // Stopped in a pass, after its last look and before the wait it was
    // about to begin: the stop is not the wait's, and is forgiven before it.
    {
        HandClock base;
        LineClock line(base, false);
        line.set_char_time(1041667);
        line.look();
        base.t += 6 * s;
        pc::note_continued();
        line.waits();
        EXPECT_EQ(line.forgiven(), 6 * s);
        base.t += 2 * kMilli;  // the wait itself counts in full
        line.woke_late(base.t, base.t);
        line.look();
        EXPECT_EQ(line.forgiven(), 6 * s);
    }
    // What waited through the stop goes out as fast as the program takes it:
    // each character taken makes the next one due at once.
    HandClock base;
    LineClock line(base, false);
    line.set_char_time(1041667);
    line.look();
    base.t += 6 * s + tty_hiccup;
    pc::note_continued();
    line.look();
    const Nanos stopped_at = line.now();
    int taken = 0;
    for (Nanos next = stopped_at + 1041667; line.forgiven() > 0 && taken < 10000;
         next += 1041667, ++taken) {
        line.taken(next);
        EXPECT_EQ(line.now(), std::min(next, base.t))
            << "character " << taken << " not due at once";
    }
    EXPECT_EQ(taken, int((6 * s + tty_hiccup) / 1041667) + 1);
}

}  // namespace
}  // namespace pc
