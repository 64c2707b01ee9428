// kelvor's histogram fed through a real pseudo-terminal at the paces real
// devices keep: every byte of a known stream is counted exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "runs/run_helpers.h"
#include "support/image_checks.h"
#include "support/pty.h"
#include "support/test_seed.h"

namespace {

using namespace std::chrono_literals;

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

// How the device hands over its bytes.
struct Feed {
    const char* name;
    int repeats;                      // each byte value this many times
    std::size_t chunk;                // bytes a write (0: all at once)
    std::chrono::microseconds every;  // between writes
};

// Writes `stream` as the device would: `chunk` bytes every `every`, on
// absolute deadlines so that the rate holds when this thread is late.
void feed(int fd, const std::vector<unsigned char>& stream, const Feed& f) {
    if (f.chunk == 0) return write_all(fd, stream);
    auto next = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += f.chunk) {
        std::this_thread::sleep_until(next);
        next += f.every;
        const std::size_t n = std::min(f.chunk, stream.size() - at);
        write_all(fd, std::vector<unsigned char>(stream.begin() + long(at),
                                                 stream.begin() + long(at + n)));
    }
}

// A program that polls without pause is never given an overrun by the
// stand-in PC, whatever the host's load: not by a device just under or at
// the port's rate, a byte at a time (a status read's pause ends when one
// comes in), not by a stall's backlog handed over at once, not by a USB
// source far faster than 9600 baud (followed at its own rate). Every byte
// of a known stream is counted exactly once, in one run: no run is retried.
TEST(KelvorPty, EveryByteIsCountedOnceWhateverTheDevicesPace) {
    const Feed feeds[] = {
        {"a block far beyond a USB packet, at once", 10, 0, 0us},
        {"a byte every 1.1 ms (909 B/s, just under the line's rate)", 10, 1, 1100us},
        {"a byte every 1.0417 ms (960 B/s, the line's rate)", 10, 1, 1042us},
        {"64 bytes every 1.45 ms (44 kB/s, a USB source)", 100, 64, 1455us},
    };
    const std::uint32_t seed = support::test_seed();
    SCOPED_TRACE(support::seed_note(seed));
    for (const Feed& f : feeds) {
        SCOPED_TRACE(f.name);
        std::vector<unsigned char> stream;
        for (int k = 0; k < f.repeats; ++k)
            for (int v = 0; v < 256; ++v) stream.push_back(static_cast<unsigned char>(v));
        std::shuffle(stream.begin(), stream.end(), std::mt19937(seed));
        const auto feed_time =
            f.chunk ? f.every * long((stream.size() + f.chunk - 1) / f.chunk) : 0us;

        support::Pty pty;
        ASSERT_TRUE(pty.ok()) << pty.problem();
        const int master = pty.master();
        support::TempDir dir;
        runs::RunSetup setup;
        setup.args = {"1"};
        setup.com1 = pty.slave();
        // Escape into the histogram after the first byte; Escape out once the
        // stream has long been delivered (at 9600 baud when it is not fed
        // slower than that).
        const auto delivered =
            f.chunk ? std::chrono::duration_cast<std::chrono::milliseconds>(feed_time)
                    : std::chrono::milliseconds(stream.size() * 11 / 10);
        const auto end = 3000ms + delivered + 2000ms;
        setup.keys = "esc@1000, esc@" + std::to_string(end.count());
        setup.extra = {{"PC_CLOCK", "real"}};
        setup.timeout_ms = int(end.count()) + 30'000;
        bool raw = false;
        std::thread feeder([&] {
            raw = pty.wait_until_raw(5000ms);
            if (!raw) return;
            write_all(master, {0xEE});  // the text phase shows this one
            std::this_thread::sleep_for(2000ms);
            feed(master, stream, f);
        });
        auto run = runs::run_program(KELVOR_BIN, setup, dir);
        feeder.join();
        pty.unplug();
        ASSERT_TRUE(raw) << "the program never set the port raw";
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        EXPECT_NE(run.result.err.find(pty.slave()), std::string::npos) << run.result.err;
        const std::size_t counted = run.trace.all("putpixel").size();
        // One Escape ends the text phase, the other the histogram.
        ASSERT_EQ(runs::events_of(run.trace, "getch").size(), 2u)
            << "the histogram was ended by a line error after " << counted << " bytes\n"
            << run.result.err;
        ASSERT_EQ(counted, stream.size());
        auto image = runs::snapshot_of(run);
        ASSERT_TRUE(image);
        // The bar of value v is row v.
        ASSERT_TRUE(support::region_is(*image, support::corners(1, 0, f.repeats, 255), 0xFFFF55u))
            << "bars too short";
        ASSERT_TRUE(support::region_lacks(
            *image, support::corners(f.repeats + 1, 0, f.repeats + 1, 255), 0xFFFF55u))
            << "bars too long";
    }
}

// The value of one "name value" line of a PC_STATS file; -1 when missing.
double stat_of(const std::string& stats, const std::string& name) {
    std::istringstream in(stats);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        double value = 0;
        if (fields >> key >> value && key == name) return value;
    }
    return -1;
}

// A Space while a USB source streams: the histogram is cleared and drawn
// afresh, and a getch that has its key at once is a call like any other,
// not a wait: the program polls on, and the stand-in PC's time for the key
// is forgiven as its other time is. Not one of several resets may end the
// histogram by an overrun; every byte is received.
TEST(KelvorPty, SpaceResetsTheHistogramAtUsbRatesWithoutAnOverrun) {
    struct Stream {
        const char* name;
        std::size_t chunk;
        std::chrono::microseconds every;
    };
    const Stream streams[] = {
        {"1 KiB every 2.56 ms (400 kB/s)", 1024, 2560us},
        {"4 KiB every 4.1 ms (1 MB/s)", 4096, 4096us},
    };
    constexpr int kResets = 12;
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        std::vector<unsigned char> stream(1'200'000 / s.chunk * s.chunk);
        std::mt19937 random(support::test_seed());
        for (auto& b : stream) b = static_cast<unsigned char>(random());
        support::Pty pty;
        ASSERT_TRUE(pty.ok()) << pty.problem();
        support::TempDir dir;
        runs::RunSetup setup;
        setup.args = {"1"};
        setup.com1 = pty.slave();
        // The stream starts 3 s in and lasts some 1.2 to 3 s: a Space every
        // 150 ms from 3.2 s, Escape well after the stream.
        std::string keys = "esc@1000";
        for (int k = 0; k < kResets; ++k) keys += ", space@" + std::to_string(3200 + 150 * k);
        setup.keys = keys + ", esc@9000";
        const std::string stats = dir.file("stats.txt");
        setup.extra = {{"PC_CLOCK", "real"}, {"PC_TRACE", std::nullopt}, {"PC_STATS", stats}};
        setup.parse_trace = false;
        setup.timeout_ms = 60'000;
        bool raw = false;
        std::atomic<bool> ended{false};
        std::thread feeder([&] {
            raw = pty.wait_until_raw(5000ms);
            if (!raw) return;
            write_all(pty.master(), {0xEE});  // the text phase shows this one
            std::this_thread::sleep_for(2000ms);
            // Until the program ends: one ended by an overrun reads no more.
            auto next = std::chrono::steady_clock::now();
            for (std::size_t at = 0; at < stream.size() && !ended; at += s.chunk) {
                std::this_thread::sleep_until(next);
                next += s.every;
                for (std::size_t done = 0; done < s.chunk && !ended;) {
                    const ssize_t n =
                        write(pty.master(), stream.data() + at + done, s.chunk - done);
                    if (n > 0) done += std::size_t(n);
                    pollfd p{pty.master(), POLLOUT, 0};
                    if (n <= 0) poll(&p, 1, 100);
                }
            }
        });
        auto run = runs::run_program(KELVOR_BIN, setup, dir);
        ended = true;
        feeder.join();
        pty.unplug();
        ASSERT_TRUE(raw) << "the program never set the port raw";
        ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
        const std::string figures = support::read_file(stats).value_or("");
        EXPECT_EQ(stat_of(figures, "COM1_overruns"), 0) << figures;
        EXPECT_EQ(stat_of(figures, "COM1_received"), double(stream.size() + 1)) << figures;
    }
}

// A device that sends its blocks after a pause: 50 KB in one write, after
// two seconds of silence. Paced by the port it would take 26 s, the line
// that far behind its device; it is followed at the rate it came in, said
// once, and all of it is in within seconds, in every run.
TEST(KelvorPty, ABlockAfterAPauseIsFollowed) {
    std::vector<unsigned char> block(50'000);
    std::mt19937 random(support::test_seed());
    for (auto& b : block) b = static_cast<unsigned char>(random());
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    support::TempDir dir;
    runs::RunSetup setup;
    setup.args = {"1"};
    setup.com1 = pty.slave();
    // The block is written some 3 s in; Escape 4 s later.
    setup.keys = "esc@1000, esc@7000";
    const std::string stats = dir.file("stats.txt");
    setup.extra = {{"PC_CLOCK", "real"}, {"PC_TRACE", std::nullopt}, {"PC_STATS", stats}};
    setup.parse_trace = false;
    setup.timeout_ms = 60'000;
    bool raw = false;
    std::thread feeder([&] {
        raw = pty.wait_until_raw(5000ms);
        if (!raw) return;
        write_all(pty.master(), {0xEE});  // the text phase shows this one
        std::this_thread::sleep_for(2000ms);
        write_all(pty.master(), block);
    });
    auto run = runs::run_program(KELVOR_BIN, setup, dir);
    feeder.join();
    pty.unplug();
    ASSERT_TRUE(raw) << "the program never set the port raw";
    ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
    const std::string figures = support::read_file(stats).value_or("");
    EXPECT_EQ(stat_of(figures, "COM1_received"), double(block.size() + 1)) << figures;
    EXPECT_EQ(stat_of(figures, "COM1_overruns"), 0) << figures;
    EXPECT_NE(run.result.err.find("faster than 9600 baud: following the device"), std::string::npos)
        << run.result.err;
}

}  // namespace

namespace {

// The device is given back as it was found, on every way out: the port's
// raw mode, speed and reads that never wait are undone, by the clean end, by
// a signal that ends the run and by one that kills it in its handler; and it
// is no longer the program's alone.
TEST(KelvorPty, TheDeviceIsGivenBackAsItWasFound) {
    struct Case {
        const char* what;
        std::string keys;
        int sig;  // sent once the port is raw; 0: none
        int status;
    };
    const Case cases[] = {
        {"Escape in the histogram", "esc, esc@1000", 0, 0},
        {"a scripted Ctrl-C", "esc, ctrl-c@1000", 0, 130},
        {"SIGTERM", "esc, esc@20000", SIGTERM, 143},
        {"SIGSEGV", "esc, esc@20000", SIGSEGV, 128 + SIGSEGV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::Pty pty;
        ASSERT_TRUE(pty.ok()) << pty.problem();
        // The device as another program left it: cooked, 4800 baud, reads that
        // wait. Set and read through the master, whose terminal settings are the
        // far end's: a descriptor of the test's own on the device would hold it.
        const int device = pty.master();
        termios found{};
        ASSERT_EQ(::tcgetattr(device, &found), 0);
        found.c_lflag |= ICANON | ECHO;
        found.c_iflag |= ICRNL;
        found.c_cc[VMIN] = 1;
        found.c_cc[VTIME] = 0;
        ::cfsetspeed(&found, B4800);
        ASSERT_EQ(::tcsetattr(device, TCSANOW, &found), 0);
        ASSERT_EQ(::tcgetattr(device, &found), 0);

        support::TempDir dir;
        support::RunOptions options;
        options.env = {{"K", KELVOR_BIN},          {"D", dir.path()},
                       {"PC_COM1", pty.slave()},   {"PC_KEYS", c.keys},
                       {"PC_DISPLAY", "headless"}, {"PC_CLOCK", std::nullopt},
                       {"PC_TRACE", std::nullopt}, {"DISPLAY", std::nullopt},
                       {"PC_HEALTH", "off"}};  // one value over and over: no random source
        options.timeout = 30s;
        support::RunResult r;
        std::thread run([&] {
            r = support::run_process({"/bin/sh", "-c", "\"$K\" 1 & echo $! >\"$D/pid\"; wait $!"},
                                     options);
        });
        // The device sends all along, as a source does.
        std::atomic<bool> done{false};
        std::thread feed([&] {
            while (!done) {
                pty.send(0x5A);
                std::this_thread::sleep_for(2ms);
            }
        });
        if (c.sig != 0) {
            const bool raw = pty.wait_until_raw(20s);
            EXPECT_TRUE(raw) << "the port never set the device raw";
            const auto pid = support::read_file(dir.file("pid"));
            if (raw && pid) ::kill(std::stoi(*pid), c.sig);
        }
        run.join();
        done = true;
        feed.join();
        EXPECT_TRUE(r.exited && r.exit_code == c.status) << r.describe() << "\n" << r.err;
        termios after{};
        ASSERT_EQ(::tcgetattr(device, &after), 0);
        EXPECT_EQ(after.c_iflag, found.c_iflag);
        EXPECT_EQ(after.c_oflag, found.c_oflag);
        EXPECT_EQ(after.c_cflag, found.c_cflag);
        EXPECT_EQ(after.c_lflag, found.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], found.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], found.c_cc[VTIME]);
        EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&found));
        // Open to others again: exclusive use, left on the tty, refuses every
        // open but root's.
        const int next = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(next, 0) << std::strerror(errno);
        int exclusive = -1;
        EXPECT_EQ(::ioctl(next, TIOCGEXCL, &exclusive), 0) << std::strerror(errno);
        EXPECT_EQ(exclusive, 0) << "the device was left for this program alone";
        ::close(next);
    }
}

}  // namespace

namespace {

// Stopped by job control while the device goes on sending at the port's
// rate, then continued: the stop is not the program's time, so it sees no
// overrun, counts every byte, and what waited in the driver meanwhile is
// handed over as fast as it takes it, not at a pace that leaves the line
// behind the device for long after. Each byte's lag is measured from when
// the device sent it to when the histogram counted it, both ends' clocks
// matched on the bytes before the stop.
TEST(KelvorPty, AStopByJobControlIsCaughtUpSoonAfterItContinues) {
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t kBytes = 8 * 960;  // 8 s at 9600 baud
    constexpr auto kEvery = 1042us;          // 960 B/s, the line's rate
    constexpr auto kStopAfter = 2s;          // into the stream
    constexpr auto kStop = 3s;               // 2,880 bytes wait in the driver
    // Once continued, the program takes the 2,880 bytes that waited in
    // under 10 ms on a quiet machine; at twice the port's pace (how a tty's
    // backlog goes out after a stall) they would take 1.5 s. A quarter of a
    // second leaves room for a busy host's stalls of tens of ms.
    constexpr double kCaughtUpMs = 250;

    const std::uint32_t seed = support::test_seed();
    SCOPED_TRACE(support::seed_note(seed));
    std::vector<unsigned char> stream(kBytes);
    std::mt19937 random(seed);
    for (auto& b : stream) b = static_cast<unsigned char>(random());

    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    support::TempDir dir;
    runs::RunSetup setup;
    // Through a shell that becomes kelvor, so that its PID is known.
    setup.args = {"-c", "echo $$ >\"$D/pid\"; exec \"$K\" 1"};
    setup.com1 = pty.slave();
    setup.keys = "esc@1000, esc@16000";
    setup.extra = {{"PC_CLOCK", "real"},
                   {"K", KELVOR_BIN},
                   {"D", dir.path()},
                   {"PC_CAPTURE", dir.file("capture")},
                   {"PC_STATS", dir.file("stats")}};
    setup.timeout_ms = 60'000;

    std::vector<Clock::time_point> sent_at(kBytes);
    std::atomic<std::size_t> sent{0};
    bool raw = false;
    std::thread feeder([&] {
        raw = pty.wait_until_raw(5000ms);
        if (!raw) return;
        write_all(pty.master(), {0xEE});  // the text phase shows this one
        std::this_thread::sleep_for(2000ms);
        auto next = Clock::now();
        for (std::size_t k = 0; k < kBytes; ++k) {
            std::this_thread::sleep_until(next);
            next += kEvery;
            write_all(pty.master(), {stream[k]});
            sent_at[k] = Clock::now();
            sent.store(k + 1);
        }
    });
    std::size_t due_at_cont = 0;
    bool stopped = false;
    std::thread stopper([&] {
        const auto stop_at = std::size_t(kStopAfter / kEvery);
        const auto give_up = Clock::now() + 20s;
        while (sent.load() < stop_at && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
        const auto pid = support::read_file(dir.file("pid"));
        if (sent.load() < stop_at || !pid) return;
        stopped = ::kill(std::stoi(*pid), SIGSTOP) == 0;
        std::this_thread::sleep_for(kStop);
        due_at_cont = sent.load();
        ::kill(std::stoi(*pid), SIGCONT);
    });
    auto run = runs::run_program("/bin/sh", setup, dir);
    stopper.join();
    feeder.join();
    pty.unplug();
    ASSERT_TRUE(raw) << "the program never set the port raw";
    ASSERT_TRUE(stopped) << "kelvor was not stopped";
    ASSERT_TRUE(run.result.succeeded()) << run.result.describe() << "\n" << run.result.err;
    ASSERT_TRUE(run.trace_error.empty()) << run.trace_error;

    const auto stats = support::read_file(dir.file("stats"));
    ASSERT_TRUE(stats);
    EXPECT_NE(stats->find("COM1_overruns 0\n"), std::string::npos) << *stats;
    const auto capture = support::read_file(dir.file("capture"));
    ASSERT_TRUE(capture);
    std::string expected(1, '\xEE');
    expected.append(stream.begin(), stream.end());
    EXPECT_TRUE(*capture == expected)
        << "the capture (" << capture->size() << " bytes) differs from the " << expected.size()
        << " bytes sent";
    const auto counted = run.trace.all("putpixel");
    ASSERT_EQ(runs::events_of(run.trace, "getch").size(), 2u)
        << "the histogram was ended by a line error after " << counted.size() << " bytes\n"
        << run.result.err;
    ASSERT_EQ(counted.size(), kBytes);

    // The trace's clock against the device's: the least lag before the stop.
    const auto us_of = [](Clock::time_point t) {
        return std::chrono::duration<double, std::micro>(t.time_since_epoch()).count();
    };
    const std::size_t before_stop = std::size_t(kStopAfter / kEvery) / 2;
    double offset = 1e300;
    for (std::size_t k = 0; k < before_stop; ++k)
        offset = std::min(offset, counted[k].time_us - us_of(sent_at[k]));
    // From the last byte that waited on, each is counted soon after it was sent.
    double worst_ms = 0;
    std::size_t worst = 0;
    for (std::size_t k = due_at_cont - 1; k < kBytes; ++k) {
        const double lag_ms = (counted[k].time_us - us_of(sent_at[k]) - offset) / 1000;
        if (lag_ms > worst_ms) worst_ms = lag_ms, worst = k;
    }
    EXPECT_LE(worst_ms, kCaughtUpMs)
        << "byte " << worst << " of " << kBytes << " was counted " << worst_ms
        << " ms after it was sent; " << due_at_cont << " had been sent when kelvor was continued\n"
        << *stats;
}

}  // namespace
