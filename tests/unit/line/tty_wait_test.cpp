// A tty line whose device is not there yet, or is held by another process:
// it waits, says why once, and takes the device when it can, on real
// pseudo-terminals reached through a symlink that stands for the device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pc/line/tty/device_lock.h"
#include "pc/line/tty/tty_line.h"
#include "pc/line/tty/uucp_lock.h"
#include "support/pty.h"
#include "support/temp_dir.h"
#include "tty_look.h"

namespace {

// A process's name as /proc shows it.
std::string pc_test_process_name(long pid) {
    std::string name = support::read_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

using namespace std::chrono_literals;
using pc::LineFormat;
using pc::LineSource;
using support::Pty;

// The line made; a failure to make it fails the test, saying why.
std::unique_ptr<LineSource> made(pc::Result<std::unique_ptr<LineSource>> line) {
    EXPECT_TRUE(line) << line.why();
    return line ? std::move(*line) : nullptr;
}

pc::TtyOptions options(const support::TempDir& dir) {
    pc::TtyOptions o;
    o.roots = {dir.file("sys"), dir.file("dev")};  // nothing there
    o.moment = [] { return std::string("MOMENT"); };
    o.lock_dirs = {dir.path()};
    return o;
}

// Services the line about every millisecond for `limit`; what it handed out
// as problems, and the values of the bytes it delivered.
struct Seen {
    std::vector<std::string> problems;
    std::vector<int> bytes;
};
void watch(LineSource& line, std::chrono::milliseconds limit, Seen& seen) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<pc::LineEvent> events;
    while (std::chrono::steady_clock::now() < end) {
        tty_test::look(line, events);
        if (std::string p = line.take_problem(); !p.empty()) seen.problems.push_back(p);
        std::this_thread::sleep_for(1ms);
    }
    for (const auto& e : events) seen.bytes.push_back(e.value);
}

TEST(TtyWait, ADeviceMissingAtStartIsWaitedForAndTakenWhenItAppears) {
    support::TempDir dir;
    const std::string path = dir.file("ttyACM0");
    auto line = made(pc::make_tty_line(path, LineFormat{}, options(dir)));
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->finished());
    EXPECT_EQ(line->wait_fd(), -1);
    EXPECT_EQ(line->take_problem(),
              "waiting for " + path + ": no such device (MOMENT)\nserial devices present: none");
    // Nothing is known of what the path will be: it is not called hardware.
    EXPECT_EQ(line->describe(), "device path " + path + ", not there yet");
    ASSERT_TRUE(line->device_away());
    EXPECT_EQ(line->device_away()->state, "missing");

    Seen seen;
    watch(*line, 700ms, seen);
    EXPECT_TRUE(seen.problems.empty()) << seen.problems.front();  // attempts that fail are not news

    Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    ASSERT_EQ(symlink(pty.slave().c_str(), path.c_str()), 0);
    watch(*line, 700ms, seen);
    // Never had, so not "back": there now.
    EXPECT_EQ(seen.problems,
              (std::vector<std::string>{path + " is there and opened (9600 8N1): pseudo-terminal " +
                                        path + ", fed by another program (MOMENT)"}));
    EXPECT_GE(line->wait_fd(), 0);
    EXPECT_EQ(line->describe(), "pseudo-terminal " + path + ", fed by another program");
    EXPECT_FALSE(line->device_away());
    ASSERT_TRUE(pty.send(0x41));
    watch(*line, 100ms, seen);
    EXPECT_EQ(seen.bytes, (std::vector<int>{0x41}));
}

// Another descriptor of this process, then another process, holds the
// device: nothing is read from it; the holder is named where /proc shows it.
TEST(TtyWait, ADeviceHeldElsewhereIsNotReadAndItsHolderIsNamed) {
    support::TempDir dir;
    Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    const std::string path = dir.file("ttyACM0");
    ASSERT_EQ(symlink(pty.slave().c_str(), path.c_str()), 0);

    auto first = made(pc::make_tty_line(path, LineFormat{}, options(dir)));
    ASSERT_TRUE(first);
    ASSERT_GE(first->wait_fd(), 0) << first->take_problem();
    auto second = made(pc::make_tty_line(path, LineFormat{}, options(dir)));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->wait_fd(), -1);
    EXPECT_EQ(second->take_problem(),
              "waiting for " + path + ": in use by another program (MOMENT)");
    first.reset();

    // A process of its own takes the device and holds it until told.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && pc::lock_device(fd) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(release[0], &c, 1);
        _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    second.reset();  // gone, and with it its lock
    auto third = made(pc::make_tty_line(path, LineFormat{}, options(dir)));
    ASSERT_TRUE(third);
    const std::string said = third->take_problem();
    EXPECT_EQ(said, "waiting for " + path + ": in use by process " + std::to_string(holder) + " (" +
                        program_invocation_short_name + ") (MOMENT)");
    EXPECT_EQ(third->describe(), "device path " + path + ", held by another program");
    ASSERT_TRUE(third->device_away());
    EXPECT_EQ(third->device_away()->state, "held by another program");
    Seen seen;
    ASSERT_TRUE(pty.send(0x11));
    watch(*third, 300ms, seen);
    EXPECT_TRUE(seen.bytes.empty()) << "read from a device another process holds";
    EXPECT_TRUE(seen.problems.empty());

    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    watch(*third, 700ms, seen);
    // Never had, so not "back": free now.
    EXPECT_EQ(seen.problems,
              (std::vector<std::string>{path + " is free and opened (9600 8N1): pseudo-terminal " +
                                        path + ", fed by another program (MOMENT)"}));
    ASSERT_TRUE(pty.send(0x42));
    watch(*third, 100ms, seen);
    EXPECT_EQ(seen.bytes, (std::vector<int>{0x42}))
        << "what came while it was held is not the program's";
    ::close(ready[0]);
}

// Another process's lock file keeps the device: it is never opened (an open
// alone raises a real port's modem lines), its holder is named from the
// lock, and the line takes the lock and the device once the lock is gone.
TEST(TtyWait, ADeviceUnderAnotherProcesssLockFileIsNotOpened) {
    support::TempDir dir;
    Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    const std::string path = dir.file("ttyACM0");
    ASSERT_EQ(symlink(pty.slave().c_str(), path.c_str()), 0);
    const std::string lock = pc::uucp_lock_path(path, dir.path());
    char content[16];
    std::snprintf(content, sizeof content, "%10ld\n", long(getppid()));
    ASSERT_EQ(lock, dir.write(lock.substr(dir.path().size() + 1), content));

    // The descriptors of this process that lead to the device.
    const auto opened = [&] {
        int n = 0;
        struct stat device {};
        if (stat(pty.slave().c_str(), &device) != 0) return -1;
        for (int fd = 0; fd < 1024; ++fd) {
            struct stat st {};
            if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev) ++n;
        }
        return n;
    };
    const int before = opened();
    auto line = made(pc::make_tty_line(path, LineFormat{}, options(dir)));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->take_problem(), "waiting for " + path + ": in use by process " +
                                        std::to_string(getppid()) + " (" +
                                        pc_test_process_name(getppid()) + ") (MOMENT)");
    Seen seen;
    watch(*line, 700ms, seen);
    EXPECT_EQ(opened(), before) << "the device was opened while another process's lock kept it";
    EXPECT_TRUE(seen.problems.empty());

    ASSERT_EQ(unlink(lock.c_str()), 0);
    watch(*line, 700ms, seen);
    EXPECT_EQ(seen.problems,
              (std::vector<std::string>{path + " is free and opened (9600 8N1): pseudo-terminal " +
                                        path + ", fed by another program (MOMENT)"}));
    EXPECT_EQ(opened(), before + 1);
    std::snprintf(content, sizeof content, "%10ld\n", long(getpid()));
    EXPECT_EQ(support::read_file(lock), std::string(content)) << "the line took no lock of its own";
    line.reset();
    EXPECT_FALSE(support::read_file(lock)) << "the lock stayed after the line";
}

}  // namespace
