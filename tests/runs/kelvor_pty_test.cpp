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

TEST(KelvorPty, EveryByteOfAFullSpeedStreamIsCountedOnce) {
    runs::Pty pty;
    ASSERT_TRUE(pty.ok());
    const int master = pty.master;
    const std::string slave = pty.slave;

    // Each value 10 times, in a shuffled order.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<unsigned char> stream;
    for (int k = 0; k < 10; ++k)
        for (int v = 0; v < 256; ++v) stream.push_back(static_cast<unsigned char>(v));
    std::shuffle(stream.begin(), stream.end(), std::mt19937(seed));

    support::TempDir dir;
    runs::RunSetup setup;
    setup.args = {"1"};
    setup.com1 = slave;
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
    EXPECT_NE(run.result.err.find(slave), std::string::npos) << run.result.err;
    EXPECT_EQ(run.trace.all("putpixel").size(), stream.size());
    EXPECT_EQ(runs::events_of(run.trace, "getch").back(), "27") << "ended by Escape, not by a line error";

    auto image = runs::snapshot_of(run);
    ASSERT_TRUE(image);
    for (int v = 0; v < 256; ++v) {
        for (int x = 1; x <= 10; ++x) ASSERT_EQ(image->at(x, v), 0xFFFF55u) << "bar of " << v << " at x=" << x;
        ASSERT_NE(image->at(11, v), 0xFFFF55u) << "bar of " << v << " is longer than 10";
    }
}

}  // namespace
