// kelvor's histogram fed through a real pseudo-terminal as fast as it takes
// bytes: every byte of a known stream is counted exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "runs/pty_line.h"
#include "runs/run_helpers.h"

namespace {

using namespace std::chrono_literals;

using runs::wait_until_raw;

void write_all(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

// A real tty's characters come in real time: a run in which the host held
// the program up for longer than a character time ends by the overrun, as a
// PC's would. Such a run does not count (it may still not have invented or
// doubled a byte) and is run again; every byte must be counted once in a
// run that ends by its Escape.
TEST(KelvorPty, EveryByteOfAFullSpeedStreamIsCountedOnce) {
    // Each value 10 times, in a shuffled order.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<unsigned char> stream;
    for (int k = 0; k < 10; ++k)
        for (int v = 0; v < 256; ++v) stream.push_back(static_cast<unsigned char>(v));
    std::shuffle(stream.begin(), stream.end(), std::mt19937(seed));

    constexpr int kAttempts = 3;
    std::string ended_early;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        runs::Pty pty;
        ASSERT_TRUE(pty.ok());
        const int master = pty.master;
        support::TempDir dir;
        runs::RunSetup setup;
        setup.args = {"1"};
        setup.com1 = pty.slave;
        // Escape into the histogram after the first byte; Escape out once the
        // stream (2.7 s at 9600 baud) has long been delivered.
        setup.keys = "esc@1000, esc@7000";
        setup.extra = {{"PC_CLOCK", "real"}};
        bool raw = false;
        std::thread feeder([&] {
            raw = wait_until_raw(master, 5000ms);
            if (!raw) return;
            write_all(master, {0xEE});  // the text phase shows this one
            std::this_thread::sleep_for(2000ms);
            write_all(master, stream);
        });
        auto run = runs::run_program(KELVOR_BIN, setup, dir);
        feeder.join();
        pty.unplug();
        ASSERT_TRUE(raw) << "the program never set the port raw";
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        EXPECT_NE(run.result.err.find(pty.slave), std::string::npos) << run.result.err;
        const std::size_t counted = run.trace.all("putpixel").size();
        ASSERT_LE(counted, stream.size()) << "more bytes counted than were sent";
        // One Escape ends the text phase, the other the histogram.
        if (runs::events_of(run.trace, "getch").size() != 2) {
            ended_early += " attempt " + std::to_string(attempt) + " ended by a line error after " +
                           std::to_string(counted) + " bytes;";
            continue;
        }
        EXPECT_EQ(counted, stream.size());
        auto image = runs::snapshot_of(run);
        ASSERT_TRUE(image);
        for (int v = 0; v < 256; ++v) {
            for (int x = 1; x <= 10; ++x) ASSERT_EQ(image->at(x, v), 0xFFFF55u) << "bar of " << v << " at x=" << x;
            ASSERT_NE(image->at(11, v), 0xFFFF55u) << "bar of " << v << " is longer than 10";
        }
        return;
    }
    FAIL() << "no run ended by its Escape:" << ended_early;
}

}  // namespace
