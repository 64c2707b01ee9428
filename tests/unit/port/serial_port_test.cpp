// What a port asks of the wait loop's sleep, for each kind of wait, on a
// line of our own and on one a device feeds: which descriptor, until when,
// and whether a character coming in ends the wait.
#include "pc/port/serial_port.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/line/script_line.h"
#include "support/hand_clock.h"

namespace pc {
namespace {

using support::HandClock;

constexpr Nanos kNow = 10 * kMilli;
constexpr Nanos kNext = 12 * kMilli;  // the line's next character
constexpr int kFd = 7;

// A line with its next character at kNext; fed by a device (a descriptor
// and the pacing a wait must know) or not.
class StubLine final : public LineSource, public DeviceFeed {
public:
    StubLine(bool fed, int fd, Nanos takes_from, Nanos gathers)
        : fed_(fed), fd_(fd), takes_from_(takes_from), gathers_(gathers) {}
    std::string describe() const override { return "stub"; }
    bool is_simulated() const override { return !fed_; }
    std::optional<LineEvent> poll(Nanos) override { return std::nullopt; }
    Nanos next_event_time() const override { return kNext; }
    int wait_fd() const override { return fed_ ? fd_ : -1; }
    const DeviceFeed* device_feed() const override { return fed_ ? this : nullptr; }
    Nanos takes_input_from() const override { return takes_from_; }
    Nanos gathers_for() const override { return gathers_; }
    const Nanos* work_time() const override { return &work_; }
    bool finished() const override { return false; }
    void set_format(const LineFormat&) override {}

private:
    bool fed_;
    int fd_;
    Nanos takes_from_;
    Nanos gathers_;
    Nanos work_ = 0;
};

class VirtualAt final : public Clock {
public:
    Nanos now() const override { return kNow; }
    bool is_virtual() const override { return true; }
    void charge_call() override {}
    void advance_to(Nanos) override {}
};

TEST(SerialPort, AsksOfTheSleepWhatItsWaitNeeds) {
    struct Case {
        std::string name;
        bool fed;
        int fd;            // the device's descriptor (-1: away)
        Nanos takes_from;  // from when the line takes in what the descriptor has
        bool virtual_time;
        PortWait wait;
        PortAsk expect;
    };
    const PortWait data{.data = true};
    const PortWait gathering{.data = true, .gathering = true};
    const PortWait on_purpose{.take_in_from = kNow - kMilli};
    const PortWait on_purpose_soon{.take_in_from = kNow + kMilli};
    const Nanos past = kNow - kMilli, later = kNow + 500 * kMicro;
    const std::vector<Case> cases = {
        {"own line, wait for data: its next character ends the wait",
         false,
         -1,
         past,
         false,
         data,
         {-1, kNext, true}},
        {"own line, wait on purpose in real time: nothing asked",
         false,
         -1,
         past,
         false,
         on_purpose,
         {-1, kNever, false}},
        {"own line, wait on purpose in virtual time: step to its next character",
         false,
         -1,
         past,
         true,
         on_purpose,
         {-1, kNext, false}},
        {"device, wait for data: its descriptor and its next character",
         true,
         kFd,
         past,
         false,
         data,
         {kFd, kNext, true}},
        {"device holding a character, read a moment ago: no descriptor, the character's time",
         true,
         kFd,
         later,
         false,
         data,
         {-1, kNext, true}},
        {"device, wait on purpose, its slice come: the descriptor",
         true,
         kFd,
         past,
         false,
         on_purpose,
         {kFd, kNever, false}},
        {"device, wait on purpose before its slice: woken when the slice comes",
         true,
         kFd,
         past,
         false,
         on_purpose_soon,
         {-1, kNow + kMilli, false}},
        {"device, wait on purpose, line leaves its input: woken when it takes it",
         true,
         kFd,
         later,
         false,
         on_purpose,
         {-1, later, false}},
        {"device, the polled port gathers: nothing wakes the wait",
         true,
         kFd,
         past,
         false,
         gathering,
         {-1, kNever, false}},
        {"device away: nothing to sleep on", true, -1, past, false, data, {-1, kNext, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock real;
        real.t = kNow;
        VirtualAt virt;
        const Clock& clock = c.virtual_time ? static_cast<const Clock&>(virt) : real;
        SerialPort port(clock, std::make_unique<StubLine>(c.fed, c.fd, c.takes_from, kMilli));
        const PortAsk ask = port.ask(c.wait, kNow);
        EXPECT_EQ(ask.fd, c.expect.fd);
        EXPECT_EQ(ask.wake_by, c.expect.wake_by);
        EXPECT_EQ(ask.character_ends_wait, c.expect.character_ends_wait);
    }
}

// Only a line a device feeds gathers; a line of our own ends a pause when
// its character is due.
TEST(SerialPort, GathersOnlyWhatADeviceFeeds) {
    HandClock clock;
    SerialPort fed(clock, std::make_unique<StubLine>(true, kFd, 0, 2 * kMilli));
    SerialPort own(clock, std::make_unique<StubLine>(false, -1, 0, 2 * kMilli));
    EXPECT_EQ(fed.gathers_for(), 2 * kMilli);
    EXPECT_EQ(own.gathers_for(), 0);
    EXPECT_TRUE(fed.device_there());
    EXPECT_FALSE(own.device_there());
}

// A tty behind its device: its backlog goes out at half the character
// time, and the host stalls the program, and the machine's handling of what
// it applies, at every step. The program waited for the first character
// (a status read found none), woke late, and then reads each character with
// a status read and a read of the receive buffer, taking `extra` further
// looks of its own between the two. One that keeps up loses nothing however
// long the stalls (the host's, where the thread stood still, forgiven in
// full); one whose work between seeing a character and reading it is longer
// than the spacing still does.
TEST(SerialPort, AStalledProgramThatKeepsUpLosesNoCharacterOfABacklog) {
    constexpr Nanos kChar = 26784;  // a device followed at about 37 kB/s
    constexpr Nanos kSpacing = kChar / 2;
    constexpr Nanos kHiccup = kChar / 8;
    constexpr int kChars = 50;
    constexpr int kModemStatus = 6;
    class Backlog final : public LineSource, public DeviceFeed {
    public:
        explicit Backlog(Nanos first) : next_(first) {}
        std::string describe() const override { return "backlog"; }
        bool is_simulated() const override { return false; }
        std::optional<LineEvent> poll(Nanos now) override {
            if (sent_ == kChars || next_ > now) return std::nullopt;
            const LineEvent e{next_, LineEventKind::byte, std::uint8_t(sent_++)};
            next_ += kSpacing;
            return e;
        }
        Nanos next_event_time() const override { return sent_ == kChars ? kNever : next_; }
        int wait_fd() const override { return kFd; }
        const DeviceFeed* device_feed() const override { return this; }
        Nanos takes_input_from() const override { return 0; }
        Nanos gathers_for() const override { return kMilli; }
        const Nanos* work_time() const override { return &work_; }
        bool finished() const override { return false; }
        void set_format(const LineFormat&) override {}
        Nanos char_time() const override { return kChar; }

    private:
        Nanos next_;
        int sent_ = 0;
        Nanos work_ = 0;
    };
    struct Case {
        const char* name;
        Nanos stall;     // before each of the program's accesses
        Nanos handling;  // the machine's handling of each character applied
        int extra;       // the program's own looks between status and read
        Nanos extra_each;
        bool loses;
        bool handling_hosts = false;  // the thread stood still in the handling's stalls
    };
    const Case cases[] = {
        {"no stalls", 0, 0, 0, 0, false},
        {"every access stalled 126 us", 126 * kMicro, 0, 0, 0, false},
        {"every access and every handling stalled", 126 * kMicro, 80 * kMicro, 0, 0, false},
        {"the host stalled the handling 40 ms, beyond what the stalls may take", 0, 40 * kMilli, 0,
         0, false, true},
        {"its own work between them, short of the spacing", 126 * kMicro, 0, 1, kHiccup / 2, false},
        {"its own work between them beyond the spacing", 0, 0, 5, kHiccup - 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock clock;
        clock.t = kNow;
        // The thread's processor time: the clock's, less the host's stalls.
        HandClock ran;
        clock.thread = &ran;
        Nanos hosts = 0;
        const auto advance = [&](Nanos by) {
            clock.t += by;
            ran.t = clock.t - hosts;
        };
        SerialPort port(clock, std::make_unique<Backlog>(kNow + kMilli));
        // Each character's handling by the port's observers takes its time.
        struct Handling final : PortObserver {
            std::function<void()> take;
            void applied(const LineEvent&, Nanos) override { take(); }
        } handling;
        handling.take = [&] {
            if (c.handling_hosts) hosts += c.handling;
            advance(c.handling);
        };
        port.watch(handling);
        // The status read that found nothing, and the pause it began.
        ASSERT_FALSE(port.read(Uart8250::kLineStatus).value);
        port.waits_on_purpose();
        const Nanos until = clock.t + kMilli;
        advance(3 * kMilli);
        port.pause_ended(until, clock.t);
        std::vector<std::uint8_t> got, sent;
        for (int k = 0; k < kChars; ++k) {
            sent.push_back(std::uint8_t(k));
            advance(c.stall);
            // One was lost: none left to read.
            if (!port.read(Uart8250::kLineStatus).value) break;
            for (int i = 0; i < c.extra; ++i) {
                advance(c.extra_each);
                port.read(kModemStatus);
            }
            advance(c.stall);
            got.push_back(*port.read(Uart8250::kReceiveBuffer).value);
        }
        if (c.loses) {
            EXPECT_GT(port.uart().stats().overruns, 0u);
        } else {
            EXPECT_EQ(port.uart().stats().overruns, 0u);
            EXPECT_EQ(got, sent);
        }
    }
}

// A line that has nothing until a given time: the port asks it nothing
// before then (an access that finds nothing due costs a look and a compare),
// and asks again at once after a call that may change what the line holds.
TEST(SerialPort, AsksTheLineNothingWhileItIsQuiet) {
    constexpr Nanos kAt = 100 * kMicro;
    class QuietLine final : public LineSource {
    public:
        explicit QuietLine(int* asked) : asked_(asked) {}
        std::string describe() const override { return "quiet until 100 us"; }
        bool is_simulated() const override { return true; }
        void service(Nanos) override { ++*asked_; }
        std::optional<LineEvent> poll(Nanos now) override {
            if (sent_ || now < kAt) return std::nullopt;
            sent_ = true;
            return LineEvent{kAt, LineEventKind::byte, 0x5A, false};
        }
        Nanos next_event_time() const override { return sent_ ? kNever : kAt; }
        Nanos quiet_until() const override { return sent_ ? kNever : kAt; }
        bool finished() const override { return sent_; }
        void set_format(const LineFormat&) override {}

    private:
        int* asked_;
        bool sent_ = false;
    };
    // Virtual time: the line's clock forgives nothing, so its time is the machine's.
    const auto clock = make_virtual_clock(0);
    int asked = 0;
    SerialPort port(*clock, std::make_unique<QuietLine>(&asked));
    const auto status = [&](Nanos at) {
        clock->advance_to(at);
        return port.read(Uart8250::kLineStatus).value;
    };
    EXPECT_FALSE(status(10 * kMicro));
    const int first = asked;
    EXPECT_GT(first, 0) << "the first look asks the line";
    EXPECT_FALSE(status(20 * kMicro));
    EXPECT_FALSE(status(99 * kMicro));
    EXPECT_EQ(asked, first) << "asked while the line said it was quiet";
    port.line().set_modem_control(0x03);
    EXPECT_FALSE(status(99 * kMicro));
    EXPECT_EQ(asked, first + 1) << "not asked again after a call on the line";
    EXPECT_EQ(status(100 * kMicro), 0x61);
    EXPECT_EQ(port.read(Uart8250::kReceiveBuffer).value, 0x5A);
}

// In real time the read of the received byte that follows a status read
// which found data is the same pass of the program's: it reads the byte that
// status read saw, even when the next one completes between the two reads;
// the next status read finds that one. Virtual time charges a call its cost
// and looks again: the next one lands on the first.
TEST(SerialPort, AReceiveBufferReadTakesTheLookOfItsStatusRead) {
    class TwoBytes final : public LineSource {
    public:
        std::string describe() const override { return "two bytes"; }
        bool is_simulated() const override { return true; }
        std::optional<LineEvent> poll(Nanos now) override {
            if (next_ == 2 || kAt[next_] > now) return std::nullopt;
            const LineEvent e{kAt[next_], LineEventKind::byte, kValue[next_]};
            ++next_;
            return e;
        }
        Nanos next_event_time() const override { return next_ == 2 ? kNever : kAt[next_]; }
        bool finished() const override { return next_ == 2; }
        void set_format(const LineFormat&) override {}

    private:
        const Nanos kAt[2] = {1000, 1010};
        const std::uint8_t kValue[2] = {0x11, 0x22};
        int next_ = 0;
    };
    for (const bool virtual_time : {false, true}) {
        SCOPED_TRACE(virtual_time ? "virtual time" : "real time");
        HandClock real;
        const auto virt = make_virtual_clock(0);
        const auto at = [&](Nanos t) {
            real.t = t;
            virt->advance_to(t);
        };
        SerialPort port(virtual_time ? static_cast<const Clock&>(*virt) : real,
                        std::make_unique<TwoBytes>());
        at(1005);
        EXPECT_EQ(port.read(Uart8250::kLineStatus).value, 0x61);
        at(1015);
        const auto byte = port.read(Uart8250::kReceiveBuffer).value;
        if (virtual_time) {
            EXPECT_EQ(byte, 0x22);
            EXPECT_EQ(port.uart().stats().overruns, 1u) << "the second landed on the first";
        } else {
            EXPECT_EQ(byte, 0x11);
            at(1020);
            EXPECT_EQ(port.read(Uart8250::kLineStatus).value, 0x61)
                << "the second is found by the next status read";
            EXPECT_EQ(port.read(Uart8250::kReceiveBuffer).value, 0x22);
            EXPECT_EQ(port.uart().stats().overruns, 0u);
        }
    }
}

// An overrun is the program's doing when it was not polling the port for
// the lost character (a delay, a key wait, or before it opened the port:
// a line's characters come from the machine's start on); only one lost while
// it polled is a fault.
TEST(SerialPort, AnOverrunIsAFaultOnlyWhenTheProgramPolled) {
    struct Case {
        const char* name;
        const char* script;                     // at 9600 baud, a character about every 1.04 ms
        Nanos opened, first_read, second_read;  // each a status read and a byte read
        std::uint64_t received, not_reading, polling;
    };
    constexpr Nanos ms = kMilli;
    const Case cases[] = {
        {"three before the port was opened", "@1 1 2 3", 10 * ms, 10 * ms, 11 * ms, 3, 2, 0},
        {"three while a slow pass polled", "@20 1 2 3", 10 * ms, 10 * ms, 30 * ms, 3, 0, 2},
        {"two before the opening, two in a slow pass", "@1 1 2 @20 4 5", 10 * ms, 10 * ms, 30 * ms,
         4, 1, 1},
    };
    // Virtual: no gap is forgiven, a slow pass is slow.
    struct VirtualHand final : Clock {
        Nanos now() const override { return t; }
        bool is_virtual() const override { return true; }
        void charge_call() override {}
        void advance_to(Nanos) override {}
        Nanos t = 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualHand clock;
        clock.t = c.opened;
        SerialPort port(clock, make_script_line(*parse_line_script(c.script), LineFormat{}));
        port.set_line_params(LineFormat{});
        for (const Nanos at : {c.first_read, c.second_read}) {
            clock.t = at;
            port.read(Uart8250::kLineStatus);
            port.read(Uart8250::kReceiveBuffer);
        }
        EXPECT_EQ(port.overruns().not_reading, c.not_reading);
        EXPECT_EQ(port.overruns().polling, c.polling);
        EXPECT_EQ(port.uart().stats().received, c.received);
    }
}

}  // namespace
}  // namespace pc
