// The UART on a real tty: a pseudo-terminal whose master side plays the
// device, read through the register interface with a real clock, and in
// virtual time where the pacing alone must decide.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "pc/line/line_factory.h"
#include "pc/port/uart8250.h"
#include "support/pty.h"

namespace pc {
namespace {

constexpr int RBR = 0, LSR = 5;

// The device's end of a pseudo-terminal, raw and non-blocking: a write
// takes what there is room for now. The slave's path is what a port setting
// names.
struct Pty : support::Pty {
    Pty() {
        if (ok()) make_raw_nonblocking();
    }
};

// The line a port makes for the pseudo-terminal (what stands in, should it fail).
std::unique_ptr<LineSource> tty_line(const Pty& pty) {
    PortSetting setting;
    setting.kind = PortSetting::Kind::tty;
    setting.path = pty.slave();
    auto line = make_line(setting, LineFormat{});
    EXPECT_TRUE(line) << "opening " << pty.slave() << ": " << line.why();
    return line ? std::move(*line) : make_stand_in_line(setting);
}

// The UART driven as a port drives it, on a clock that forgives nothing:
// before each access the line takes in what came and the registers apply
// what completed by then.
struct Driven {
    Driven(const Clock& c, std::unique_ptr<LineSource> line) : clock(c), uart(std::move(line)) {}
    void update() {
        Nanos now = clock.now();
        for (int round = 0; round < 4; ++round) {
            uart.line().service(now);
            const int applied = uart.catch_up(now);
            if (applied == 0) break;
            const Nanos again = clock.now();
            if (again == now && applied < Uart8250::kMostEventsAtOnce) break;
            now = again;
        }
    }
    std::uint8_t read(int reg) {
        update();
        return uart.read(reg);
    }
    void write(int reg, std::uint8_t value) {
        update();
        uart.write(reg, value);
    }
    bool data_ready() {
        update();
        return uart.data_ready();
    }
    void set_line_params(const LineFormat& format) {
        update();
        uart.set_line_params(format);
    }
    LineSource& line() { return uart.line(); }
    const Clock& clock;
    Uart8250 uart;
};

struct Port {
    explicit Port(const Pty& pty, std::uint32_t baud) {
        uart = std::make_unique<Driven>(*clock, tty_line(pty));
        uart->set_line_params(LineFormat{baud, 8, 'n', 1});
        char_time = uart->uart.format().char_time();
    }
    std::unique_ptr<Clock> clock = make_real_clock();
    std::unique_ptr<Driven> uart;
    Nanos char_time = 0;
};

// The bytes the driver holds for a raw reader that marks line errors: a
// 0xFF comes doubled.
std::size_t held_size(const std::uint8_t* data, std::size_t size) {
    return size + std::size_t(std::count(data, data + size, std::uint8_t(0xFF)));
}

// The device's writes, each in the driver's hands before the line's clock
// moves on: moved on meanwhile, the line would find the device's bytes late
// and in lumps, and judge its rate by this machine's load. So the device
// writes what the driver takes in whole, and waits until it holds it.
// What of `data`, `size` bytes, went.
std::size_t write_held(Pty& pty, const std::uint8_t* data, std::size_t size) {
    // Half what a raw reader's driver holds leaves it room.
    constexpr std::size_t kRoom = 2048;
    const std::size_t held = pty.held();
    std::size_t n = 0;
    while (n < size && held + held_size(data, n + 1) <= kRoom) ++n;
    if (n == 0) return 0;
    const std::size_t went = pty.offer(data, n);
    EXPECT_TRUE(pty.wait_until_held(held + held_size(data, went)))
        << "the driver did not take in what was written";
    return went;
}

// A reader in virtual time, where nothing can hold it up: it looks exactly
// when the next character is due, so the pacing alone decides, whatever the
// load on this machine. The device writes `chunk` bytes every `every` of
// virtual time (0: all of `data` at once).
struct VirtualReading {
    std::vector<std::uint8_t> got;
    std::vector<LineEvent> events;
    std::string problems;
    Nanos line_char_time = kNever;  // the shortest character time the line had
    std::uint64_t overruns = 0;
};

VirtualReading read_in_virtual_time(const std::vector<std::uint8_t>& data, std::uint32_t baud,
                                    std::size_t chunk = 0, Nanos every = 0) {
    VirtualReading r;
    Pty pty;
    EXPECT_TRUE(pty.ok()) << pty.problem();
    if (!pty.ok()) return r;
    EXPECT_TRUE(pty.open_probe()) << pty.problem();
    auto clock = make_virtual_clock(0);
    Driven uart(*clock, tty_line(pty));
    uart.set_line_params(LineFormat{baud, 8, 'n', 1});
    uart.line().take_problem();
    uart.uart.set_event_hook([&](const LineEvent& e) { r.events.push_back(e); });

    if (chunk == 0) chunk = data.size();
    std::size_t offered = 0, sent = 0;
    Nanos next_offer = 0;
    auto wall = make_real_clock();
    const Nanos deadline = wall->now() + 20 * kSecond;
    while (r.got.size() < data.size() && wall->now() < deadline) {
        if (offered < data.size() && clock->now() >= next_offer) {
            offered = std::min(data.size(), offered + chunk);
            next_offer += every;
        }
        if (sent < offered) sent += write_held(pty, data.data() + sent, offered - sent);
        const Nanos next = uart.uart.next_event_time();
        if (next == kNever || (offered < data.size() && next > next_offer)) {
            // Nothing due before the device's next write: let the driver
            // deliver, and ask again.
            uart.line().service(clock->now());
            const Nanos in_hand = uart.uart.next_event_time();
            if (offered < data.size() && (in_hand == kNever || in_hand > next_offer))
                clock->advance_to(next_offer);
            else if (in_hand == kNever)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        clock->advance_to(next);
        const unsigned status = uart.read(LSR);
        if (status & 0x02) ++r.overruns;
        if (status & 0x01) r.got.push_back(uart.read(RBR));
        r.problems += uart.line().take_problem();
        r.line_char_time = std::min(r.line_char_time, uart.line().char_time());
    }
    EXPECT_EQ(r.got.size(), data.size()) << "bytes received in 20 s";
    for (std::size_t i = 0; i < std::min(r.got.size(), data.size()); ++i)
        if (r.got[i] != data[i]) {
            ADD_FAILURE() << "byte " << i << ": " << int(r.got[i]) << ", sent " << int(data[i]);
            break;
        }
    return r;
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + i / 256);
    return data;
}

// Every value passes the driver unchanged and in order, among them those a
// tty that is not raw marks or translates, twice over. Read in virtual time
// through the pseudo-terminal: no deadline per character for a busy machine
// to miss (how a burst is paced is the pacer's, tty_pacer_test.cpp).
TEST(TtyUart, EveryByteValueArrivesUnchangedAndInOrder) {
    std::vector<std::uint8_t> data(256);
    std::iota(data.begin(), data.end(), 0);
    for (std::uint8_t v : {0xFF, 0x00, 0xFF, 0xFF, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0xFF})
        data.push_back(v);
    const auto r = read_in_virtual_time(data, 115200);
    EXPECT_EQ(r.got, data);
    EXPECT_EQ(r.overruns, 0u);
    EXPECT_EQ(r.problems, "");
}

// A burst of the size a USB adapter hands over is paced out at the port's
// rate: no two characters closer than a character time.
TEST(TtyUart, ABurstIsPacedOutInVirtualTime) {
    const Nanos char_time = LineFormat{115200, 8, 'n', 1}.char_time();
    const auto r = read_in_virtual_time(pattern(512), 115200);
    for (std::size_t i = 1; i < r.events.size(); ++i) {
        ASSERT_GE(r.events[i].at - r.events[i - 1].at, char_time)
            << "characters " << i - 1 << " and " << i << " released closer than a character time";
    }
    EXPECT_EQ(r.overruns, 0u);
    EXPECT_EQ(r.problems, "");
}

// A backlog far behind the device (a stall's worth, here 4096 characters at
// once: 355 ms of line time) goes out at up to twice the pace until the line
// is back in step, never closer than half a character time.
TEST(TtyUart, ABacklogFarBehindIsCaughtUp) {
    const Nanos char_time = LineFormat{115200, 8, 'n', 1}.char_time();
    const auto r = read_in_virtual_time(pattern(4096), 115200);
    ASSERT_EQ(r.events.size(), 4096u);
    for (std::size_t i = 1; i < r.events.size(); ++i) {
        ASSERT_GE(r.events[i].at - r.events[i - 1].at, char_time / 2)
            << "characters " << i - 1 << " and " << i
            << " released closer than half a character time";
    }
    const Nanos span = r.events.back().at - r.events.front().at;
    EXPECT_LT(span, 4095 * char_time * 3 / 4) << "the backlog went out at the port's pace";
    // In step again: released no later than the 50 ms the pacing may hold one back.
    EXPECT_EQ(r.overruns, 0u);
}

// A device that sends far faster than the port's rate, sustained, is
// followed at its own rate: a reader that keeps up loses nothing, and the
// operator is told once.
TEST(TtyUart, AFastDeviceIsFollowedAtItsOwnRate) {
    // 4096 bytes every 10 ms: 410 kB/s, 35 times what 115200 baud carries.
    const auto data = pattern(1 << 20);
    const auto r = read_in_virtual_time(data, 115200, 4096, 10 * kMilli);
    EXPECT_EQ(r.overruns, 0u);
    EXPECT_NE(r.problems.find("faster than 115200 baud: following the device"), std::string::npos)
        << "said: \"" << r.problems << "\"";
    EXPECT_EQ(r.problems.find("following the device"), r.problems.rfind("following the device"))
        << "said more than once: \"" << r.problems << "\"";
    // Judged over windows of virtual time while the pseudo-terminal delivers
    // in real time, one window can see more than its share of the writes.
    EXPECT_GT(r.line_char_time, kSecond / 1'000'000) << "paced far faster than the device sends";
    EXPECT_LT(r.line_char_time, kSecond / 400'000) << "paced slower than the device sends";
}

// Characters that arrive together are released one character time apart, so
// a reader that looks only after several have gone by finds an overrun and
// the newest of them; the next status read shows the overrun cleared.
TEST(TtyUart, ASlowReaderSeesOverrunAndTheNewestByte) {
    Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    Port port(pty, 500000);
    std::vector<std::uint8_t> data(64);
    std::iota(data.begin(), data.end(), 0x40);
    ASSERT_EQ(pty.offer(data.data(), data.size()), data.size());

    const Nanos deadline = port.clock->now() + 2 * kSecond;
    while (!port.uart->data_ready() && port.clock->now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(port.uart->data_ready()) << "nothing arrived in 2 s";
    std::this_thread::sleep_for(std::chrono::nanoseconds(port.char_time * 200));

    const unsigned status = port.uart->read(LSR);
    EXPECT_EQ(status & 0x03, 0x03u) << "status " << status << ": expected data ready and overrun";
    EXPECT_EQ(int(port.uart->read(RBR)), int(data.back()));
    EXPECT_EQ(port.uart->read(LSR) & 0x03, 0x00) << "overrun or data ready left set";
    EXPECT_EQ(port.uart->uart.stats().received, data.size());
    EXPECT_EQ(port.uart->uart.stats().overruns, data.size() - 1);
}

// A program that does not read for a long time while a device far faster
// than the port keeps sending: while the device's rate is judged the line
// loses nothing in its backlog; the program then finds the newest byte with
// an overrun for the ones it did not take.
TEST(TtyUart, ALongBacklogLosesNothingWhileTheRateIsJudged) {
    Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    auto clock = make_virtual_clock(0);
    Driven uart(*clock, tty_line(pty));
    uart.set_line_params(LineFormat{115200, 8, 'n', 1});
    std::vector<LineEvent> events;
    uart.uart.set_event_hook([&](const LineEvent& e) { events.push_back(e); });

    constexpr std::size_t kBacklog = 64 * 1024, kSent = kBacklog + 5000;
    std::vector<std::uint8_t> data(kSent);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i % 251);
    std::size_t sent = 0;
    auto wall = make_real_clock();
    const Nanos deadline = wall->now() + 10 * kSecond;
    Nanos quiet_since = kNever;
    // The machine services the line while the program does something else.
    while (wall->now() < deadline &&
           (sent < data.size() || wall->now() - quiet_since < 50 * kMilli)) {
        const std::size_t n =
            pty.offer(data.data() + sent, std::min<std::size_t>(4096, data.size() - sent));
        sent += n;
        if (sent == data.size() && quiet_since == kNever) quiet_since = wall->now();
        clock->advance_to(clock->now() + kMilli);
        uart.line().service(clock->now());
        if (n == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(sent, data.size()) << "the pseudo-terminal took only part of the data in 10 s";

    clock->advance_to(clock->now() + 10 * kSecond);
    EXPECT_EQ(uart.read(LSR) & 0x03, 0x03) << "expected data ready and overrun";
    EXPECT_EQ(int(uart.read(RBR)), int(data.back()));
    ASSERT_EQ(events.size(), kSent) << "characters delivered from the backlog";
    for (std::size_t i = 0; i < events.size(); ++i) {
        ASSERT_FALSE(events[i].lost_before) << "character " << i << " marked as after a loss";
        ASSERT_EQ(int(events[i].value), int(data[i])) << "character " << i;
    }
}

// A pseudo-terminal has no modem lines: said once, and the port carries on.
TEST(TtyUart, NoModemLinesIsSaidOnce) {
    Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    Port port(pty, 115200);
    port.uart->write(4, 0x03);
    EXPECT_EQ(port.uart->line().take_problem(),
              pty.slave() + ": no modem lines, DTR and RTS are left as they are");
    port.uart->write(4, 0x00);
    port.uart->write(4, 0x01);
    EXPECT_EQ(port.uart->line().take_problem(), "");
    EXPECT_EQ(port.uart->read(4), 0x01);
}

// The device goes away (here: the master side closes): the line says so once
// and falls silent instead of reporting a readable descriptor forever.
TEST(TtyUart, ALostDeviceIsReportedOnceAndTheLineFallsSilent) {
    Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    Port port(pty, 115200);
    EXPECT_GE(port.uart->line().wait_fd(), 0);
    const std::uint8_t byte = 0x5A;
    ASSERT_EQ(pty.offer(&byte, 1), 1u);
    const Nanos deadline = port.clock->now() + 2 * kSecond;
    while (!port.uart->data_ready() && port.clock->now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(port.uart->data_ready());
    EXPECT_EQ(port.uart->read(RBR), byte);

    pty.unplug();
    std::string problem;
    while (problem.empty() && port.clock->now() < deadline) {
        port.uart->read(LSR);
        problem = port.uart->line().take_problem();
    }
    EXPECT_NE(problem.find(pty.slave() + ": device lost (Input/output error)"), std::string::npos)
        << "problem: \"" << problem << "\"";
    EXPECT_EQ(port.uart->line().wait_fd(), -1);
    EXPECT_EQ(port.uart->read(LSR) & 0x01, 0);
    EXPECT_EQ(port.uart->line().take_problem(), "") << "the problem was handed out twice";
}

}  // namespace
}  // namespace pc
