// The wait loop on a clock the test sets, with wake-ups as late as the test
// likes: a program polling a 9600-baud line through status reads pauses in
// the loop, and the lines' clocks forgive the host's stalls (a wake-up that
// comes late, a stall between two looks) but not the program's own slowness
// nor a wait on purpose, which cost the characters a real 8250 would lose.
#include "pc/wait/wait_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/console/keyboard_source.h"
#include "pc/console/terminal.h"
#include "pc/end/program_end.h"
#include "pc/line/line_factory.h"
#include "pc/line/tty/tty_line_parts.h"
#include "pc/port/ports.h"
#include "support/hand_clock.h"
#include "support/pty.h"

namespace pc {
namespace {

constexpr Nanos us = kMicro, ms = kMilli;
constexpr Nanos kCharTime = 1041667;  // 9600 baud 8N1

using support::HandClock;

// What happens in one run: how long each of the program's looks takes, how
// late its sleeps wake, and stalls of the host between two looks.
struct Case {
    const char* name;
    Nanos pass;                            // the program's own time between two looks
    std::function<Nanos(int sleep)> late;  // lateness of the n-th sleep
    std::function<Nanos(int look)> stall;  // a host stall before the n-th look
    Nanos delay_every;  // 0, or a wait on purpose of delay_length after each char
    Nanos delay_length;
    bool overruns;  // characters are lost
    Nanos least_forgiven, most_forgiven;
};

// The parts the loop drives, on a scripted line with `chars` characters
// back to back and a scripted keyboard with nothing in it.
struct Rig {
    explicit Rig(int chars) : Rig("script:0x41*" + std::to_string(chars)) {}
    explicit Rig(const std::string& port) { com1 = *parse_port_setting(port); }
    // How long a sleep asked for lasts, on time.
    static Nanos asked(const timespec* timeout) {
        return timeout ? timeout->tv_sec * kSecond + timeout->tv_nsec : 100 * ms;
    }
    // The port set to 9600 baud 8N1, as the programs set it.
    void set_9600() {
        SerialPort& port = ports.open(0);
        port.write(3, 0x80);
        port.write(0, 12);
        port.write(1, 0);
        port.write(3, 0x03);
    }
    // A read as the machine makes it: a status read that finds no data
    // pauses in `loop` first.
    std::uint8_t in(std::uint16_t address, WaitLoop& loop) {
        const Ports::Route to = ports.route(address);
        RegisterRead read = to.port->read(to.reg);
        if (!read.value) {
            loop.idle_wait(*to.port);
            read.value = to.port->status_after_pause();
        }
        return *read.value;
    }
    HandClock clock;
    PortSetting com1;  // COM2 is never opened
    std::optional<std::vector<ScriptedKey>> script = std::vector<ScriptedKey>{};  // no key
    Trace trace;
    Terminal terminal;
    KeyQueue keys;
    ProgramEnd end{clock, trace};
    KeyboardSource keyboard{script, terminal, keys, clock, end, [] { return false; }};
    Ports ports{[this](int) {
        auto line = make_line(com1, LineFormat{});
        EXPECT_TRUE(line) << line.why();
        return std::make_unique<SerialPort>(clock, std::move(*line));
    }};
};

TEST(WaitLoop, ForgivesTheHostsStallsButNotTheProgramsOwnTime) {
    const auto never = [](int) { return Nanos(0); };
    const std::vector<Case> cases = {
        {"woken on time, a quick reader loses nothing and nothing is forgiven", 500, never, never,
         0, 0, false, 0, 0},
        {"a sleep that wakes 5 ms late is forgiven its lateness", 500,
         [](int n) { return n == 100 ? 5 * ms : Nanos(0); }, never, 0, 0, false, 5 * ms - us,
         5 * ms},
        {"late wake-ups again and again are forgiven each time", 500,
         [](int n) { return n % 50 == 49 ? 3 * ms : Nanos(0); }, never, 0, 0, false, 3 * ms,
         100 * ms},
        {"a stall of the host between two looks is forgiven", 500, never,
         [](int n) { return n == 300 ? 4 * ms : Nanos(0); }, 0, 0, false, 4 * ms - us, 4 * ms},
        {"a program whose every look takes 3 ms is not forgiven beyond 5 %", 3 * ms, never, never,
         0, 0, true, 0, 300 * 3 * ms / 20 + 50 * ms},
        {"a wait on purpose of 5 ms after each character is not forgiven", 500, never, never, 1,
         5 * ms, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kChars = 300;
        Rig rig(kChars);
        int sleeps = 0;
        WaitLoop loop(rig.clock, rig.ports.all(), rig.keyboard, rig.keys, rig.trace, rig.end,
                      [&](pollfd*, nfds_t, const timespec* timeout) {
                          rig.clock.t += Rig::asked(timeout) + c.late(sleeps++);
                          return 0;
                      });
        int looks = 0;
        int received = 0;
        // A polling reader, as kelvor's histogram: status, then the data.
        while (rig.clock.t < (kChars + 20) * kCharTime + 200 * ms) {
            rig.clock.t += c.pass + c.stall(looks++);
            if (!(rig.in(0x3FD, loop) & 0x01)) continue;
            rig.clock.t += c.pass;
            rig.in(0x3F8, loop);
            ++received;
            if (c.delay_every && received % c.delay_every == 0) {
                rig.ports.waits_on_purpose();
                loop.wait_until(rig.clock.t + c.delay_length, {});
            }
        }
        const auto& st = rig.ports.port(0)->uart().stats();
        const Nanos forgiven = rig.ports.port(0)->line_clock().forgiven();
        EXPECT_EQ(st.received, std::uint64_t(kChars)) << "every character came";
        if (c.overruns) {
            EXPECT_GT(st.overruns, 0u) << "the program's own time must cost characters";
        } else {
            EXPECT_EQ(st.overruns, 0u) << "the host's stalls must cost no character";
            EXPECT_EQ(received, kChars);
            EXPECT_GT(sleeps, kChars / 2)
                << "a polling reader pauses between characters rather than spinning";
        }
        EXPECT_GE(forgiven, c.least_forgiven) << "forgiven " << forgiven << " ns";
        EXPECT_LE(forgiven, c.most_forgiven) << "forgiven " << forgiven << " ns";
    }
}

// A tty that holds a character not yet due reads its driver only now and
// then: a wait for data that waited on its descriptor meanwhile would find
// it ready again and again and never sleep. Here a third character comes in
// while the second is held; the pause must sleep until the second is due.
TEST(WaitLoop, ATtyHoldingACharacterNotYetDueIsNotWaitedOnMeanwhile) {
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    ASSERT_TRUE(pty.open_probe()) << pty.problem();
    Rig rig(pty.slave());
    int sleeps = 0, quick_returns = 0;
    WaitLoop loop(rig.clock, rig.ports.all(), rig.keyboard, rig.keys, rig.trace, rig.end,
                  [&](pollfd* fds, nfds_t n, const timespec* timeout) {
                      ++sleeps;
                      // Whatever is ready ends the sleep at once, as ppoll
                      // would, a microsecond later.
                      if (const int ready = ::poll(fds, n, 0); ready > 0) {
                          ++quick_returns;
                          rig.clock.t += us;
                          return ready;
                      }
                      // The hand clock runs ahead of the driver: give what the
                      // test sent a real moment to come in, as during a sleep.
                      if (const int ready = ::poll(fds, n, 1); ready > 0) {
                          rig.clock.t += us;
                          return ready;
                      }
                      rig.clock.t += Rig::asked(timeout);
                      return 0;
                  });
    rig.set_9600();
    ASSERT_TRUE(pty.wait_until_raw(std::chrono::milliseconds(2000)));
    ASSERT_TRUE(pty.send(0x41) && pty.send(0x42));
    ASSERT_TRUE(pty.wait_until_held(2)) << "both not in the driver's hands";
    std::string got;
    while (got.size() < 3 && sleeps < 1000) {
        rig.clock.t += us;
        if (!(rig.in(0x3FD, loop) & 0x01)) continue;
        got += char(rig.in(0x3F8, loop));
        if (got.size() == 1) {
            const std::size_t held = pty.held();
            ASSERT_TRUE(pty.send(0x43));
            ASSERT_TRUE(pty.wait_until_held(held + 1)) << "not in the driver's hands";
        }
    }
    EXPECT_EQ(got, "ABC");
    EXPECT_LT(quick_returns, 10)
        << "the pause woke again and again for input the line left unread (" << sleeps
        << " sleeps)";
    EXPECT_EQ(rig.ports.port(0)->uart().stats().overruns, 0u);
}

// A device at the port's rate, one character each character time, and ones
// that stream in USB-sized writes far beyond it (followed at their own rate):
// a polling reader's pauses do not wake for each character but gather what
// comes in (four character times, or a slice of 4 ms for a followed device),
// with a key still ending them, and hand every character over in its turn,
// in order and without an overrun; each wake-up costs one read of the
// driver, not a question before it; once the device stops, the line is back
// in step with it.
TEST(WaitLoop, ATtyIsGatheredRatherThanWokenForEachCharacter) {
    struct GatherCase {
        const char* name;
        int chars;
        int chunk;    // characters a write
        Nanos every;  // between two writes
        Nanos pass;   // the program's own time between two looks
        // Sleeps while the characters came, as a share of them: at most and at least.
        double most_sleeps, least_sleeps;
        double most_calls;  // system calls to the driver a sleep, at most
    };
    const GatherCase cases[] = {
        {"at the port's rate: four characters a wake-up", 200, 1, kCharTime, us, 0.4, 0.15, 2.5},
        // 20 kB/s, 21 times what 9600 baud carries: a wake-up every 4 ms.
        {"a device followed at 20 kB/s: a slice a wake-up", 16000, 64, 3200 * us, 100, 0.02, 0.008,
         1.6},
        // 44 kB/s: some 250 wake-ups a second, not 500.
        {"a device followed at 44 kB/s", 44000, 64, 1455 * us, 100, 0.0065, 0.004, 1.2},
        {"a device followed at 120 kB/s in 256-character writes", 120000, 256, 2133 * us, 100,
         0.0024, 0.0015, 1.2},
    };
    for (const GatherCase& c : cases) {
        SCOPED_TRACE(c.name);
        support::Pty pty;
        ASSERT_TRUE(pty.ok()) << pty.problem();
        ASSERT_TRUE(pty.open_probe()) << pty.problem();
        Rig rig(pty.slave());
        int sent = 0, sleeps = 0, looks = 0, sleeps_without_keys = 0;
        Nanos next_send = 0;
        // The device's writes up to the hand clock's time, in the driver's
        // hands before the clock moves on.
        const auto device = [&] {
            if (sent == c.chars || next_send > rig.clock.t) return;
            const std::size_t held = pty.held();
            std::size_t went = 0;
            for (; sent < c.chars && next_send <= rig.clock.t; next_send += c.every)
                for (int k = 0; k < c.chunk && sent < c.chars; ++k)
                    went += pty.send(std::uint8_t('a' + sent++ % 26));
            if (went > 0) {
                ASSERT_TRUE(pty.wait_until_held(held + went)) << "not in the driver's hands";
            }
        };
        WaitLoop loop(rig.clock, rig.ports.all(), rig.keyboard, rig.keys, rig.trace, rig.end,
                      [&](pollfd* fds, nfds_t n, const timespec* timeout) {
                          ++sleeps;
                          if (std::none_of(fds, fds + n, [&](const pollfd& p) {
                                  return p.fd == rig.keys.notify_fd() && (p.events & POLLIN);
                              }))
                              ++sleeps_without_keys;
                          rig.clock.t += Rig::asked(timeout);
                          device();
                          return 0;
                      });
        rig.set_9600();
        ASSERT_TRUE(pty.wait_until_raw(std::chrono::milliseconds(2000)));
        const auto& tty = dynamic_cast<const tty_parts::TtyLine&>(rig.ports.port(0)->line());
        const std::uint64_t calls_before = tty.driver_calls();
        next_send = rig.clock.t + c.every;
        std::string got, sent_text;
        for (int i = 0; i < c.chars; ++i) sent_text += char('a' + i % 26);
        const Nanos end = rig.clock.t + 4 * kSecond;
        int sleeps_while_coming = 0;
        std::uint64_t calls_while_coming = 0;
        while (rig.clock.t < end && got.size() < sent_text.size()) {
            rig.clock.t += c.pass;
            device();
            ++looks;
            if (!(rig.in(0x3FD, loop) & 0x01)) continue;
            got += char(rig.in(0x3F8, loop));
            sleeps_while_coming = sleeps;
            calls_while_coming = tty.driver_calls() - calls_before;
        }
        // Some time after the last, for the line to be back in step.
        for (const Nanos quiet = rig.clock.t + 50 * kCharTime; rig.clock.t < quiet;) {
            rig.clock.t += c.pass;
            rig.in(0x3FD, loop);
        }
        EXPECT_EQ(got, sent_text);
        EXPECT_EQ(rig.ports.port(0)->uart().stats().overruns, 0u);
        EXPECT_LT(sleeps_while_coming, c.chars * c.most_sleeps)
            << "woken for too few characters each time";
        EXPECT_GT(sleeps_while_coming, c.chars * c.least_sleeps)
            << "the pauses gathered more than they should";
        EXPECT_LE(double(calls_while_coming), c.most_calls * sleeps_while_coming)
            << calls_while_coming << " calls to the driver in " << sleeps_while_coming
            << " wake-ups";
        EXPECT_LT(looks, c.chars * 3) << "the program was left asking again and again";
        EXPECT_EQ(sleeps_without_keys, 0) << "a pause that a key would not have ended";
        EXPECT_EQ(rig.ports.port(0)->line_clock().forgiven(), 0)
            << "the line stayed behind the device";
    }
}

// A pause ends at its deadline however late its sleep wakes, within the
// part it spins, by reading the clock; a wake-up later than that part ends
// it at once; it spins no longer than that part.
TEST(WaitLoop, APauseEndsAtItsDeadlineWhateverItsSleepsLateness) {
    constexpr Nanos kRead = 50;  // a clock reading's cost
    struct PauseCase {
        const char* name;
        Nanos length, late;
        Nanos ends_after;  // past the deadline, at most (a reading's cost) or exactly
    };
    const Nanos spun = WaitLoop::kSpunPart;
    const std::vector<PauseCase> cases = {
        {"a sleep woken on time", 10 * ms, 0, 0},
        {"a sleep woken 30 us late", 10 * ms, 30 * us, 0},
        {"a sleep woken just within the part spun", 50 * ms, spun - us, 0},
        {"a sleep woken later than the part spun ends the pause at once", 10 * ms, spun + 300 * us,
         300 * us},
        {"a pause shorter than the part spun is spun whole", spun / 2, 5 * ms, 0},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("silent");
        rig.clock.t = 1000 * ms;
        Nanos slept = 0, last_asked_end = 0, sleep_end = 0;
        WaitLoop loop(rig.clock, rig.ports.all(), rig.keyboard, rig.keys, rig.trace, rig.end,
                      [&](pollfd*, nfds_t, const timespec* timeout) {
                          const Nanos asked = Rig::asked(timeout);
                          last_asked_end = std::max(last_asked_end, rig.clock.t + asked);
                          // The last sleep of the pause wakes late.
                          const Nanos late = rig.clock.t + asked >= sleep_end ? c.late : 0;
                          rig.clock.t += asked + late;
                          slept += asked + late;
                          return 0;
                      });
        const Nanos deadline = rig.clock.t + c.length;
        sleep_end = deadline - std::min(c.length, spun);
        rig.clock.step = kRead;
        loop.pause_until(deadline);
        const Nanos ended = rig.clock.t;
        rig.clock.step = 0;
        EXPECT_LE(last_asked_end, deadline - spun) << "no sleep is asked past the part spun";
        if (c.ends_after > 0) {
            EXPECT_NEAR(double(ended - deadline), double(c.ends_after), double(10 * kRead));
        } else {
            EXPECT_GE(ended, deadline);
            EXPECT_LE(ended - deadline, kRead) << "ended at its deadline";
        }
        // What was not slept was spun: no more than the part spun.
        EXPECT_LE(ended - (deadline - c.length) - slept, spun + 2 * us);
    }
}

}  // namespace
}  // namespace pc
