// What a port asks of the wait loop's sleep, for each kind of wait, on a
// line of our own and on one a device feeds: which descriptor, until when,
// and whether a character coming in ends the wait.
#include "pc/port/serial_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace pc
