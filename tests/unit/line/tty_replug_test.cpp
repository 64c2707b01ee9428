// A tty line whose device goes away and comes back, on real pseudo-terminals
// reached through a symlink that stands for the device's path.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pc/line/tty/tty_line.h"
#include "support/pty.h"
#include "support/temp_dir.h"
#include "tty_look.h"

namespace {

using namespace std::chrono_literals;
using pc::LineEvent;
using pc::LineFormat;
using pc::LineSource;
using support::Pty;

// The line made; a failure to make it fails the test, saying why.
std::unique_ptr<LineSource> made(pc::Result<std::unique_ptr<LineSource>> line) {
    EXPECT_TRUE(line) << line.why();
    return line ? std::move(*line) : nullptr;
}
using tty_test::look;

// The device sends `bytes`, all of them within two seconds.
void send(const Pty& pty, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(pty.send_all(bytes), bytes.size())
        << "the pseudo-terminal took only part of the bytes";
}

// The slave's settings as the line left them, read through the master.
std::optional<termios2> settings_of(const Pty& pty) {
    termios2 t{};
    if (ioctl(pty.master(), TCGETS2, &t) != 0) return std::nullopt;
    return t;
}

// Takes events from the line until `count` have come or two seconds passed.
std::vector<LineEvent> receive(LineSource& line, std::size_t count) {
    std::vector<LineEvent> got;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        look(line, got);
        std::this_thread::sleep_for(200us);
    }
    return got;
}

// Services the line about every millisecond until it has a problem to hand
// out, or `limit` passed; empty when none came.
std::string wait_for_problem(LineSource& line, std::chrono::milliseconds limit,
                             std::vector<LineEvent>* events) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        look(line, *events);
        std::string problem = line.take_problem();
        if (!problem.empty()) return problem;
        std::this_thread::sleep_for(1ms);
    }
    return {};
}

std::vector<int> values_of(const std::vector<LineEvent>& events) {
    std::vector<int> values;
    for (const auto& e : events) values.push_back(e.kind == pc::LineEventKind::byte ? e.value : -1);
    return values;
}

struct ReplugCase {
    const char* name;
    std::optional<LineFormat> before;  // set while the device is there
    std::optional<LineFormat> away;    // set while it is lost
    LineFormat expected;               // what the device comes back with
};

TEST(TtyReplug, LostDeviceIsSilentThenComesBackWithTheSameSettings) {
    const std::vector<ReplugCase> cases = {
        {"default format", std::nullopt, std::nullopt, LineFormat{9600, 8, 'n', 1}},
        {"speed set before the loss", LineFormat{19200, 8, 'n', 1}, std::nullopt,
         LineFormat{19200, 8, 'n', 1}},
        {"format set while the device is away", LineFormat{19200, 8, 'n', 1},
         LineFormat{2400, 7, 'e', 2}, LineFormat{2400, 7, 'e', 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        const std::string path = dir.file("ttyUSB0");
        auto first = std::make_unique<Pty>();
        ASSERT_TRUE(first->ok()) << first->problem();
        ASSERT_EQ(::symlink(first->slave().c_str(), path.c_str()), 0) << std::strerror(errno);

        auto line = made(pc::make_tty_line(path, LineFormat{}));
        ASSERT_TRUE(line);
        if (c.before) line->set_format(*c.before);
        EXPECT_EQ(line->take_problem(), "");

        send(*first, {0x41, 0xFF, 0x00, 0x7F});
        EXPECT_EQ(values_of(receive(*line, 4)), (std::vector<int>{0x41, 0xFF, 0x00, 0x7F}));

        // Unplugged: the far end goes and so does the path.
        first->unplug();
        ASSERT_EQ(::unlink(path.c_str()), 0);
        std::vector<LineEvent> stray;
        EXPECT_EQ(wait_for_problem(*line, 1000ms, &stray),
                  path + ": device lost (Input/output error); silent until it comes back");
        if (c.away) line->set_format(*c.away);
        // Past more than one attempt to open it again, each failing quietly,
        // the line neither speaks nor gives the machine a reason to wake.
        EXPECT_EQ(wait_for_problem(*line, 1200ms, &stray), "") << "reported again while away";
        EXPECT_TRUE(stray.empty()) << stray.size() << " events from a lost device";
        EXPECT_EQ(line->wait_fd(), -1) << "a descriptor to wait on while the device is away";
        EXPECT_EQ(line->next_event_time(), pc::kNever);
        EXPECT_FALSE(line->finished()) << "a lost device may come back";

        // Plugged in again: another pseudo-terminal behind the same path.
        Pty second;
        ASSERT_TRUE(second.ok()) << second.problem();
        ASSERT_EQ(::symlink(second.slave().c_str(), path.c_str()), 0) << std::strerror(errno);
        EXPECT_EQ(wait_for_problem(*line, 1500ms, &stray),
                  path + " is back; same settings (" + c.expected.describe() + ")");
        EXPECT_TRUE(stray.empty()) << stray.size() << " events before anything was sent";
        EXPECT_GE(line->wait_fd(), 0) << "nothing to wait on once the device is back";
        const auto settings = settings_of(second);
        ASSERT_TRUE(settings) << std::strerror(errno);
        EXPECT_EQ(settings->c_lflag & ICANON, 0u) << "the device came back in canonical mode";
        EXPECT_NE(settings->c_iflag & PARMRK, 0u) << "breaks and bad characters are not marked";
        EXPECT_EQ(settings->c_ospeed, c.expected.baud);
        EXPECT_EQ(settings->c_cflag & CSTOPB ? 2 : 1, c.expected.stop_bits);

        std::vector<std::uint8_t> sent;
        for (int v = 0; v < 40; ++v) sent.push_back(std::uint8_t(v * 37 + 11));
        send(second, sent);
        const auto got = receive(*line, sent.size());
        EXPECT_EQ(values_of(got), std::vector<int>(sent.begin(), sent.end()));
        // Paced at the format the port has now, not the one it had before.
        for (std::size_t i = 1; i < got.size(); ++i) {
            ASSERT_GE(got[i].at - got[i - 1].at, c.expected.char_time())
                << "characters " << i - 1 << " and " << i << " closer than one character time";
        }
        EXPECT_EQ(wait_for_problem(*line, 50ms, &stray), "") << "the return was reported again";
    }
}

TEST(TtyReplug, DeviceLostAgainAfterItCameBackIsReportedAgain) {
    support::TempDir dir;
    const std::string path = dir.file("ttyACM0");
    std::vector<LineEvent> events;
    std::unique_ptr<LineSource> line;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("plugged in " + std::to_string(round + 1) + " times");
        Pty pty;
        ASSERT_TRUE(pty.ok()) << pty.problem();
        ASSERT_EQ(::symlink(pty.slave().c_str(), path.c_str()), 0) << std::strerror(errno);
        if (!line) {
            line = made(pc::make_tty_line(path, LineFormat{}));
            ASSERT_TRUE(line);
        } else {
            EXPECT_EQ(wait_for_problem(*line, 1500ms, &events),
                      path + " is back; same settings (9600 8N1)");
        }
        send(pty, {std::uint8_t(0x30 + round)});
        EXPECT_EQ(values_of(receive(*line, 1)), std::vector<int>{0x30 + round});
        pty.unplug();
        ASSERT_EQ(::unlink(path.c_str()), 0);
        EXPECT_EQ(wait_for_problem(*line, 1000ms, &events),
                  path + ": device lost (Input/output error); silent until it comes back");
    }
    EXPECT_TRUE(events.empty());
}

// A lost pseudo-terminal never comes back: its number goes to the next new
// one on the machine, another program's terminal. Reached through its own
// node, or through a link its player left behind, that terminal is not the
// device: never opened, locked or set raw, and the line stays silent.
TEST(TtyReplug, ALostPseudoTerminalsNumberGivenToAnotherTerminalIsNotTaken) {
    struct Case {
        const char* name;
        bool through_link;
        const char* lost_says;
    };
    const std::vector<Case> cases = {
        {"its own node", false, "; a pseudo-terminal does not come back"},
        {"a link left as it was", true, "; silent until it comes back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        std::unique_ptr<LineSource> line;
        std::vector<std::unique_ptr<Pty>> taken;  // new terminals, until one has the number
        const Pty* stranger = nullptr;
        std::vector<LineEvent> stray;
        // Another program on the machine may make a pseudo-terminal at the
        // moment the number is free and get it first: then again, with
        // another number.
        for (int attempt = 0; attempt < 5 && !stranger; ++attempt) {
            auto device = std::make_unique<Pty>();
            ASSERT_TRUE(device->ok()) << device->problem();
            const std::string number = device->slave();
            std::string path = number;
            if (c.through_link) {
                path = dir.file("ttyACM" + std::to_string(attempt));
                ASSERT_EQ(::symlink(number.c_str(), path.c_str()), 0) << std::strerror(errno);
            }
            line = made(pc::make_tty_line(path, LineFormat{}));
            ASSERT_TRUE(line);
            EXPECT_EQ(line->take_problem(), "");
            device->unplug();
            EXPECT_EQ(wait_for_problem(*line, 1000ms, &stray),
                      path + ": device lost (Input/output error)" + c.lost_says);
            // The kernel frees a terminal's number once its last user is
            // gone, in work of its own that a busy machine runs late: new
            // terminals are made (and kept, so that each takes another
            // number) until one gets it, for a while.
            taken.clear();
            const auto give_up = std::chrono::steady_clock::now() + 2s;
            while (!stranger && std::chrono::steady_clock::now() < give_up) {
                if (taken.size() == 64) {
                    taken.clear();
                    std::this_thread::sleep_for(5ms);
                }
                taken.push_back(std::make_unique<Pty>());
                ASSERT_TRUE(taken.back()->ok()) << taken.back()->problem();
                if (taken.back()->slave() == number) stranger = taken.back().get();
            }
        }
        ASSERT_TRUE(stranger) << "no new pseudo-terminal got a lost one's number";

        // Past more than one look for the device again.
        EXPECT_EQ(wait_for_problem(*line, 1200ms, &stray), "") << "another terminal taken";
        EXPECT_TRUE(stray.empty()) << stray.size() << " events from another terminal";
        EXPECT_EQ(line->wait_fd(), -1) << "another terminal opened";
        EXPECT_FALSE(stranger->far_end_raw()) << "another terminal set raw";
        const int other = ::open(stranger->slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0) << std::strerror(errno);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "another terminal locked";
        ::close(other);
    }
}

}  // namespace
