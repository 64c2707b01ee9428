// The tty's pacing on given arrivals and looks: bursts, stalls, devices a
// little and much faster than the port, a followed device that slows down,
// and what the backlog keeps. No device and no clock: a reader that takes
// each character the moment it is due, from a given time on.
#include "pc/line/tty/tty_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace pc {
namespace {

const Nanos kCharTime = LineFormat{115200, 8, 'n', 1}.char_time();  // 86.8 us

// `count` characters came in hand together at `at`.
struct Burst {
    Nanos at;
    std::size_t count;
};

// The same `count` every `every`, from `from` for `span`.
std::vector<Burst> steady(Nanos from, Nanos span, Nanos every, std::size_t count) {
    std::vector<Burst> out;
    for (Nanos t = from; t < from + span; t += every) out.push_back({t, count});
    return out;
}

// `bursts` (in time order) as a line reads them that reads nothing from
// `from` to `to` of every `cycle` (the program or the host held it up), then
// all that waited at once, at `to`. A `cycle` of kNever holds it up once.
std::vector<Burst> held_up(const std::vector<Burst>& bursts, Nanos cycle, Nanos from, Nanos to) {
    std::vector<Burst> out;
    for (const Burst& b : bursts) {
        const Nanos in_cycle = b.at % cycle;
        out.push_back({in_cycle >= from && in_cycle < to ? b.at - in_cycle + to : b.at, b.count});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Burst& a, const Burst& b) { return a.at < b.at; });
    return out;
}

// One character at a time, `per_million` / 1'000'000 of the port's rate.
std::vector<Burst> one_by_one(Nanos span, std::int64_t per_million) {
    std::vector<Burst> out;
    for (std::int64_t k = 0;; ++k) {
        const Nanos t = k * kCharTime * 1'000'000 / per_million;
        if (t >= span) break;
        out.push_back({t, 1});
    }
    return out;
}

struct Paced {
    std::size_t arrived = 0;
    std::vector<LineEvent> released;
    std::vector<Nanos> lag;  // release less arrival, while nothing was lost
    std::size_t lost_marks = 0;
    bool in_order = true;    // the values came out as they went in, but for losses
    bool following = false;  // at the end
    Nanos fastest_pace = kNever;
    std::vector<double> followed;  // what first_followed handed out
};

// From `from` to `to` of every `cycle` the host holds the program up: no
// look and no character taken (a `cycle` of kNever: never).
struct Hold {
    Nanos cycle = kNever;
    Nanos from = 0;
    Nanos to = 0;
    // When the program runs again, at `t` or later.
    Nanos runs_from(Nanos t) const {
        if (cycle == kNever) return t;
        const Nanos in_cycle = t % cycle;
        return in_cycle >= from && in_cycle < to ? t - in_cycle + to : t;
    }
};

// The pacer fed `bursts` (in time order) and read by a reader that takes
// each character when it is due, but not before `reader_from`, nor while
// the host holds it up; the line looks on for `looks_on` after the last.
Paced drive(const std::vector<Burst>& bursts, Nanos reader_from = 0, const Hold& hold = {},
            Nanos looks_on = 0) {
    TtyPacer pacer(kCharTime);
    Paced r;
    std::deque<Nanos> arrivals;
    std::uint8_t next_value = 0, expected = 0;
    std::size_t b = 0;
    Nanos last = 0;
    for (;;) {
        const Nanos next_burst = b < bursts.size() ? bursts[b].at : kNever;
        Nanos next_release = pacer.next_release();
        if (next_release != kNever)
            next_release = hold.runs_from(std::max(next_release, reader_from));
        const Nanos now = std::min(next_burst, next_release);
        if (now == kNever) break;
        last = now;
        while (b < bursts.size() && bursts[b].at <= now) {
            std::vector<TtyPacer::Arrival> chars(bursts[b].count);
            for (auto& c : chars) c.value = next_value++;
            pacer.arrive(chars, now, now);
            arrivals.insert(arrivals.end(), chars.size(), now);
            r.arrived += chars.size();
            ++b;
        }
        pacer.look(now, now);
        r.fastest_pace = std::min(r.fastest_pace, pacer.pace());
        if (const auto rate = pacer.first_followed()) r.followed.push_back(*rate);
        if (now < reader_from) continue;
        // One at a time, as a polling program takes them.
        if (const auto e = pacer.release(now)) {
            if (e->lost_before) ++r.lost_marks;
            if (!e->lost_before && e->value != expected) r.in_order = false;
            expected = std::uint8_t(e->value + 1);
            r.released.push_back(*e);
            if (r.lost_marks == 0) r.lag.push_back(e->at - arrivals.front());
            arrivals.pop_front();
        }
    }
    // The line goes on looking at the driver, which has nothing more.
    for (Nanos t = last + kMilli; t < last + looks_on; t += kMilli) pacer.look(t, t);
    r.following = pacer.following();
    return r;
}

// What a run must show; a field left out is not checked.
struct Expect {
    std::size_t released = 0;       // characters out (0: all that came; else all less those lost)
    std::size_t lost_marks = 0;     // characters marked as coming after a loss
    Nanos min_gap = 0;              // between two releases, at least
    Nanos max_gap = kNever;         // and at most (while the reader takes them when due)
    Nanos final_lag = kNever;       // the last release after its arrival, at most: back in step
    bool following = false;         // at the end
    Nanos pace_low = 0;             // the fastest pace the run had, at least
    Nanos pace_high = kNever;       // and at most
    std::size_t followed_said = 0;  // times the pacer handed out a followed rate
};

struct Case {
    std::string name;
    std::vector<Burst> bursts;
    Nanos reader_from;
    Expect expect;
    Hold hold = {};
    Nanos looks_on = 0;  // after the last character: a device that stopped is judged
};

std::vector<Case> cases() {
    const Nanos ct = kCharTime;
    const Nanos in_step = TtyPacer::kInStep;
    // 4096 characters every 10 ms: 410 kB/s, 35 times what 115200 baud
    // carries: followed at about its own rate, nothing lost.
    const auto fast = steady(0, kSecond, 10 * kMilli, 4096);
    const Expect fast_followed{.released = 100 * 4096,
                               .pace_low = kSecond / 460'000,
                               .pace_high = kSecond / 380'000,
                               .followed_said = 1};
    std::vector<Case> out;
    out.push_back({"a USB burst goes out at the port's pace, in step",
                   {{0, 512}},
                   0,
                   {.released = 512,
                    .min_gap = ct,
                    .max_gap = ct,
                    .final_lag = 511 * ct,
                    .pace_low = ct,
                    .pace_high = ct}});
    out.push_back({"bursts every 10 ms at just under the port's rate stay in step",
                   steady(0, 2 * kSecond, 10 * kMilli, 110),
                   0,
                   {.released = 200 * 110,
                    .min_gap = ct,
                    .max_gap = 10 * kMilli,
                    .final_lag = 10 * kMilli + ct,
                    .pace_low = ct,
                    .pace_high = ct}});
    // 4096 characters at once: 355 ms of line time, far behind the device.
    out.push_back({"a stall's backlog is caught up at up to twice the pace",
                   {{0, 4096}},
                   0,
                   {.released = 4096,
                    .min_gap = ct / 2,
                    .max_gap = ct,
                    .final_lag = 4095 * ct * 3 / 4,
                    .pace_low = ct,
                    .pace_high = ct}});
    // The driver was not read for 300 ms, then handed over all of it at once.
    {
        auto bursts = steady(0, 400 * kMilli, 10 * kMilli, 110);
        bursts.push_back({700 * kMilli, 30 * 110});
        for (const Burst& b : steady(710 * kMilli, 500 * kMilli, 10 * kMilli, 110))
            bursts.push_back(b);
        out.push_back({"a host stall in reading the driver is caught up",
                       bursts,
                       0,
                       {.released = bursts.size() * 110 + 29 * 110,
                        .min_gap = ct / 2,
                        .final_lag = in_step + ct,
                        .pace_low = ct,
                        .pace_high = ct}});
    }
    // 4 % fast is within the share: paced by the port, kept in step by
    // catching up now and then.
    out.push_back({"a device 4 % fast stays paced by the port and in step",
                   one_by_one(2 * kSecond, 1'040'000),
                   0,
                   {.min_gap = ct / 2,
                    .max_gap = ct,
                    .final_lag = in_step + 2 * ct,
                    .pace_low = ct,
                    .pace_high = ct}});
    // 6 % fast, sustained: followed after two windows, a little faster than
    // it sends, so its backlog never grows; what built up while the port
    // paced it is caught up at twice the followed pace, and the line ends
    // as fresh as a followed device is kept.
    const Nanos followed = ct * 100 / 106 * 100 / 105;
    out.push_back({"a device 6 % fast is followed at its own rate",
                   one_by_one(2 * kSecond, 1'060'000),
                   0,
                   {.min_gap = followed / 2 - 200,
                    .max_gap = 2 * ct,
                    .final_lag = TtyPacer::kFollowedInStep + 2 * ct,
                    .following = true,
                    .pace_low = followed - 200,
                    .pace_high = followed + 200,
                    .followed_said = 1}});
    // Once it stops and its backlog is out, the port's pace is back.
    out.push_back({"a device 35 times the port's rate is followed and loses nothing",
                   fast,
                   0,
                   fast_followed,
                   {},
                   kSecond});
    // The same device, but the line read nothing from 190 to 250 ms of
    // every 400 (the program paused), then all that waited at once: a half
    // window that read a backlog runs faster than the device ever sent, and
    // the pace must not follow it.
    out.push_back({"reads held up across a window's end do not speed the pace",
                   held_up(fast, 400 * kMilli, 190 * kMilli, 250 * kMilli), 0, fast_followed});
    // The same device, but the host held the program up from 95 to 205 ms
    // of every 400, across the middle and the end of a rate window: a window
    // without a look in its second half is judged whole, and the device is
    // followed all the same (a little more slowly).
    {
        Expect held = fast_followed;
        held.pace_high = kSecond / 300'000;
        const Hold hold{400 * kMilli, 95 * kMilli, 205 * kMilli};
        out.push_back({"a program held up across a window's halves still follows the device",
                       held_up(fast, hold.cycle, hold.from, hold.to), 0, held, hold});
    }
    // Fast for a second, then at the port's rate: back to the port's pace
    // once the backlog is out, and the rate said once.
    {
        auto bursts = fast;
        for (const Burst& b : steady(kSecond, kSecond, 10 * kMilli, 110)) bursts.push_back(b);
        Expect slowed = fast_followed;
        slowed.released = 100 * 4096 + 100 * 110;
        out.push_back(
            {"a followed device that slows down is paced by the port again", bursts, 0, slowed});
    }
    // A second at 90 % of the port's rate, then one 16 KiB write, handed
    // over by the driver in 1 KiB pieces (at once, or over 32 ms across the
    // end of a rate window), then the port's rate again: one burst is not a
    // rate. It goes out at the port's pace, caught up, and nothing is followed.
    for (const Nanos spread : {Nanos(0), 2 * kMilli}) {
        auto bursts = one_by_one(kSecond, 900'000);
        for (int i = 0; i < 16; ++i) bursts.push_back({990 * kMilli + i * spread, 1024});
        for (const Burst& b : one_by_one(2 * kSecond, 900'000))
            if (b.at > 0) bursts.push_back({b.at + 1030 * kMilli, b.count});
        std::stable_sort(bursts.begin(), bursts.end(),
                         [](const Burst& a, const Burst& b) { return a.at < b.at; });
        out.push_back({spread ? "one 16 KiB burst over 32 ms is not a rate"
                              : "one 16 KiB burst at once is not a rate",
                       bursts,
                       0,
                       {.min_gap = ct / 2, .pace_low = ct, .pace_high = ct}});
    }
    // A device silent after a byte sends 16 KiB over 250 ms, then nothing:
    // the window after the one it began in holds its end, then silence. A
    // silent half is slow, wherever the window's end falls: not a rate.
    {
        std::vector<Burst> bursts{{0, 1}};
        for (const Burst& b : steady(2 * kSecond, 250 * kMilli, 4 * kMilli, 256))
            bursts.push_back(b);
        out.push_back({"a burst of 250 ms after a pause, then silence, is not a rate",
                       bursts,
                       0,
                       {.min_gap = ct / 2, .pace_low = ct, .pace_high = ct}});
    }
    // One write after a pause that twice the port's pace would take 8 s to
    // hand over (a device that sends its blocks): followed at once, at the
    // rate of the window it came in, and back to the port's pace once it
    // is out. Paced by the port, the line would stay seconds behind it.
    out.push_back({"one 200 KB write after a pause is followed",
                   {{0, 1}, {190 * kMilli, 1}, {2 * kSecond, 200'000}},
                   0,
                   {.pace_low = 1, .pace_high = ct / 4, .followed_said = 1}});
    // Nobody reads for 8 s at the port's rate: the backlog keeps its least,
    // 64 Ki characters, and the first after the loss says so.
    out.push_back(
        {"an unread backlog keeps its limit and marks the loss",
         steady(0, 8 * kSecond, 10 * kMilli, 110),
         9 * kSecond,
         {.released = TtyPacer::kMinBacklog, .lost_marks = 1, .pace_low = ct, .pace_high = ct}});
    return out;
}

TEST(TtyPacer, ReleasesAsTheRulesSay) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Paced r = drive(c.bursts, c.reader_from, c.hold, c.looks_on);
        const Expect& e = c.expect;
        const std::size_t released = e.released ? e.released : r.arrived;
        EXPECT_EQ(r.released.size(), released) << "characters released of " << r.arrived;
        EXPECT_EQ(r.lost_marks, e.lost_marks);
        EXPECT_TRUE(r.in_order) << "values out of order";
        Nanos min_gap = kNever, max_gap = 0;
        for (std::size_t i = 1; i < r.released.size(); ++i) {
            const Nanos gap = r.released[i].at - r.released[i - 1].at;
            min_gap = std::min(min_gap, gap);
            max_gap = std::max(max_gap, gap);
        }
        if (r.released.size() > 1) {
            EXPECT_GE(min_gap, e.min_gap) << "two characters released too close";
            EXPECT_LE(max_gap, e.max_gap) << "a gap longer than the arrivals left";
        }
        if (e.final_lag != kNever && !r.lag.empty()) {
            EXPECT_LE(r.lag.back(), e.final_lag) << "the line ended behind the device";
        }
        EXPECT_EQ(r.following, e.following);
        EXPECT_GE(r.fastest_pace, e.pace_low);
        EXPECT_LE(r.fastest_pace, e.pace_high);
        EXPECT_EQ(r.followed.size(), e.followed_said);
    }
}

// A burst at the port's rate is released exactly a character time apart,
// each no earlier than it arrived, from the moment it arrived.
TEST(TtyPacer, ABurstIsReleasedOneCharacterTimeApartFromItsArrival) {
    const Paced r = drive({{5 * kMilli, 64}});
    ASSERT_EQ(r.released.size(), 64u);
    for (std::size_t i = 0; i < r.released.size(); ++i)
        EXPECT_EQ(r.released[i].at, 5 * kMilli + Nanos(i) * kCharTime) << "character " << i;
}

// A followed device whose line read nothing for a while (the host held the
// program up), then all that had waited at once: what the device sends
// after the stall must not stay as late as the stall left the line, or a
// program that samples the latest byte (a paced trial) reads stale bytes
// for as long as a pace barely faster than the device takes to work the
// backlog off. Back in step within twice the stall, nothing lost.
TEST(TtyPacer, AFollowedDeviceIsBackInStepSoonAfterAStall) {
    struct StallCase {
        const char* name;
        std::int64_t rate;  // characters a second
        std::size_t write;  // characters a write
        Nanos stall;        // from 1 s on
    };
    const StallCase cases[] = {
        {"44 kB/s in 64-character writes, a 20 ms stall", 44'000, 64, 20 * kMilli},
        {"44 kB/s in 64-character writes, a 45 ms stall", 44'000, 64, 45 * kMilli},
        {"100 kB/s in 512-character writes, a 30 ms stall", 100'000, 512, 30 * kMilli},
    };
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Nanos every = Nanos(c.write) * kSecond / c.rate;
        const Nanos stall_end = kSecond + c.stall;
        const Paced r =
            drive(held_up(steady(0, 2 * kSecond, every, c.write), kNever, kSecond, stall_end));
        ASSERT_EQ(r.released.size(), r.arrived);
        EXPECT_EQ(r.lost_marks, 0u);
        EXPECT_TRUE(r.in_order);
        EXPECT_TRUE(r.following);
        Nanos worst = 0;
        for (std::size_t i = 0; i < r.released.size(); ++i)
            if (r.released[i].at - r.lag[i] >= stall_end + 2 * c.stall)
                worst = std::max(worst, r.lag[i]);
        // Held back at most as long as the followed pacing allows, and a
        // write goes out over a little less than the time it took to send.
        EXPECT_LE(worst, TtyPacer::kFollowedInStep + every)
            << "still behind the device " << 2 * c.stall / kMilli << " ms after the stall";
    }
}

// A device silent for a second sends 200 KB in 190 ms, which the line reads
// in two parts; between them the program took the first as fast as it
// could, and the line's time ran 900 ms ahead of the machine's in one
// millisecond of it (the trace of a run beside busy loops). Judged on the
// line's time, the device seemed silent for most of a second in between,
// and was said to send 125 kB/s; judged on the machine's, it sent 1 MB/s,
// as it did, and is followed at that rate.
TEST(TtyPacer, JudgesTheDevicesRateOnTheMachinesTime) {
    TtyPacer pacer(LineFormat{}.char_time());
    std::vector<double> said;
    std::size_t released = 0;
    Nanos line = 100 * kMilli, machine = line;
    const auto arrive = [&](std::size_t n) {
        pacer.arrive(std::vector<TtyPacer::Arrival>(n), line, machine);
        if (const auto rate = pacer.first_followed()) said.push_back(*rate);
    };
    // The program takes each character as it falls due until the line's
    // time is `until`, the machine's time going on with the line's, or
    // (`racing`) a microsecond a character: the line's time runs ahead.
    const auto take_until = [&](Nanos until, bool racing = false) {
        for (Nanos next; (next = pacer.next_release()) <= until;) {
            const Nanos step = std::max(line, next) - line;
            line += step;
            machine += racing ? kMicro : step;
            if (pacer.release(line)) ++released;
            pacer.look(line, machine);
            if (const auto rate = pacer.first_followed()) said.push_back(*rate);
        }
    };
    arrive(1);
    take_until(line);
    for (; line < 1105 * kMilli; line = machine += kMilli) pacer.look(line, machine);
    arrive(25'000);
    take_until(2005 * kMilli, true);
    const Nanos ahead = line - machine;
    for (int k = 0; k < 43; ++k) {
        take_until(1107 * kMilli + k * 4 * kMilli + ahead);
        machine = 1107 * kMilli + k * 4 * kMilli;
        line = machine + ahead;
        arrive(4070);
    }
    take_until(line + 10 * kSecond);
    EXPECT_EQ(released, 1 + 25'000 + 43 * 4070u);
    ASSERT_EQ(said.size(), 1u) << "the device was not followed";
    EXPECT_GT(said[0], 800'000) << "judged slower than it sent";
}

// How long a status read that finds no data gathers: four character times at
// a slow port's pace, a slice where that is shorter than a wake-up (a fast
// port), and a longer one for a device followed beyond the port's rate, as
// far as half of a line discipline's buffer allows.
TEST(TtyPacer, GathersAFewCharacterTimesOrASlice) {
    struct GatherCase {
        const char* name;
        Nanos char_time;
        Nanos every;  // 0, or a device that sends 4096 characters this often, followed
        Nanos gathers;
    };
    const Nanos at_9600 = LineFormat{}.char_time();
    const GatherCase cases[] = {
        {"9600 baud: four character times", at_9600, 0, 4 * at_9600},
        {"115200 baud: four character times are shorter than a slice", kCharTime, 0,
         TtyPacer::kGatherSlice},
        {"a device followed at 410 kB/s", kCharTime, 10 * kMilli, TtyPacer::kFollowedGatherSlice},
        {"a device followed beyond a 9600-baud port", at_9600, 10 * kMilli,
         TtyPacer::kFollowedGatherSlice},
        {"a device followed at 1 MB/s: what half a line discipline holds, at least a slice",
         kCharTime, 4 * kMilli, TtyPacer::kGatherSlice},
    };
    for (const GatherCase& c : cases) {
        SCOPED_TRACE(c.name);
        TtyPacer pacer(c.char_time);
        std::vector<TtyPacer::Arrival> chunk(4096);
        for (Nanos t = 0; c.every && t <= 500 * kMilli; t += c.every) {
            pacer.arrive(chunk, t, t);
            while (pacer.release(t)) {
            }
        }
        ASSERT_EQ(pacer.following(), c.every > 0);
        EXPECT_EQ(pacer.gather_time(), c.gathers);
        // A new rate of the port is judged afresh, but what is followed stays.
        pacer.set_char_time(2 * c.char_time);
        EXPECT_EQ(pacer.following(), c.every > 0);
    }
}

}  // namespace
}  // namespace pc
