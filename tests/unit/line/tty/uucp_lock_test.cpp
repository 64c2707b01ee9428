// The UUCP lock file rules: a device's lock taken, kept from another live
// process, a stale one removed, and the lock gone on every way out.
#include "pc/line/tty/uucp_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/pty.h"
#include "support/temp_dir.h"

namespace {

using pc::UucpLock;

std::string pid_text(long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// A PID that no process has now: a child's, once it has ended.
long ended_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(UucpLock, TheRulesForALockFileFoundInPlace) {
    struct Case {
        const char* what;
        std::optional<std::string> content;  // the lock file found; none: no file
        bool old;                            // its last change a minute ago
        bool taken;                          // ours afterwards, with our PID in it
        long holder;                         // 0: none; -1: unknown; -2: the parent
        const char* note;                    // a part of what is said; "" for nothing
    };
    const long parent = getppid();
    const std::vector<Case> cases = {
        {"no lock", std::nullopt, false, true, 0, ""},
        {"stale: its process ended", pid_text(ended_pid()), false, true, 0, "which has ended"},
        {"ours: left by an earlier process with our PID", pid_text(getpid()), false, true, 0, ""},
        {"another live process", pid_text(parent), false, false, -2, ""},
        {"another live process, written without padding", std::to_string(parent) + "\n", false,
         false, -2, ""},
        {"malformed and old", std::string("garbage\n"), true, true, 0, "names no process"},
        {"empty and old", std::string(), true, true, 0, "names no process"},
        {"malformed and fresh: still being written", std::string("12x"), false, false, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        const std::string lock_dir = dir.file("lock");
        ASSERT_EQ(mkdir(lock_dir.c_str(), 0755), 0);
        const std::string lock_file = lock_dir + "/LCK..ttyS1";
        if (c.content) {
            dir.write("lock/LCK..ttyS1", *c.content);
            if (c.old) {
                const utimbuf minute_ago{std::time(nullptr) - 60, std::time(nullptr) - 60};
                ASSERT_EQ(utime(lock_file.c_str(), &minute_ago), 0);
            }
        }
        {
            UucpLock::Try tried = UucpLock::take("/dev/ttyS1", {dir.file("missing"), lock_dir});
            EXPECT_EQ(tried.lock.held(), c.taken);
            EXPECT_EQ(tried.holder, c.holder == -2 ? parent : c.holder);
            if (*c.note)
                EXPECT_NE(tried.note.find(c.note), std::string::npos) << tried.note;
            else
                EXPECT_EQ(tried.note, "");
            if (c.taken) {
                EXPECT_EQ(tried.lock.path(), lock_file);
                EXPECT_EQ(support::read_file(lock_file), pid_text(getpid()));
            } else {
                EXPECT_EQ(support::read_file(lock_file), c.content) << "another's lock was touched";
            }
        }
        // Gone with the lock that was taken; another's stays.
        EXPECT_EQ(exists(lock_file), !c.taken);
        EXPECT_FALSE(exists(lock_dir + "/LTMP." + std::to_string(getpid())));
    }
}

TEST(UucpLock, NoLockFolderOrNoneWritableGoesOnWithoutALock) {
    support::TempDir dir;
    struct Case {
        const char* what;
        std::vector<std::string> dirs;
        bool noted;
    };
    // /proc takes no new files, even from root.
    const std::vector<Case> cases = {
        {"no folder", {dir.file("a"), dir.file("b")}, false},
        {"unwritable folder", {"/proc"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UucpLock::Try tried = UucpLock::take("/dev/ttyS1", c.dirs);
        EXPECT_FALSE(tried.lock.held());
        EXPECT_EQ(tried.holder, 0);
        EXPECT_EQ(tried.note.find("no lock file for /dev/ttyS1") != std::string::npos, c.noted)
            << tried.note;
    }
}

TEST(UucpLock, OneLockAProcessHoldsIsNotTakenTwiceNorRemovedByTheSecond) {
    support::TempDir dir;
    const std::vector<std::string> dirs = {dir.path()};
    UucpLock::Try first = UucpLock::take("/dev/ttyS1", dirs);
    ASSERT_TRUE(first.lock.held());
    {
        UucpLock::Try second = UucpLock::take("/dev/ttyS1", dirs);
        EXPECT_FALSE(second.lock.held());
        EXPECT_EQ(second.holder, 0) << "another part of this program is no other holder";
    }
    EXPECT_TRUE(exists(first.lock.path()));
    first.lock.release();
    EXPECT_FALSE(exists(dir.file("LCK..ttyS1")));
}

TEST(UucpLock, TheLockFileNamesTheDeviceASymlinkLeadsTo) {
    support::TempDir dir;
    support::Pty pty;
    ASSERT_TRUE(pty.ok()) << pty.problem();
    ASSERT_EQ(symlink(pty.slave().c_str(), dir.file("by-id").c_str()), 0);
    std::string name = pty.slave().substr(5);  // "pts/3"
    name.replace(name.find('/'), 1, "_");
    EXPECT_EQ(pc::uucp_lock_path(dir.file("by-id"), "/run/lock"), "/run/lock/LCK.." + name);
    EXPECT_EQ(pc::uucp_lock_path("/dev/ttyUSB7", "/var/lock"), "/var/lock/LCK..ttyUSB7");
}

// The way out: a process that exits removes its lock (a child made by
// fork removes none of its parent's); one that is killed leaves a stale
// lock, which the next taker removes.
TEST(UucpLock, ALockGoesOnTheWayOutAndAKilledHoldersIsStale) {
    support::TempDir dir;
    const std::vector<std::string> dirs = {dir.path()};
    UucpLock::Try mine = UucpLock::take("/dev/ttyS0", dirs);
    ASSERT_TRUE(mine.lock.held());
    struct Case {
        const char* what;
        bool killed;
        bool left;
    };
    for (const Case c : {Case{"exits", false, false}, Case{"is killed", true, true}}) {
        SCOPED_TRACE(c.what);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UucpLock::Try held = UucpLock::take("/dev/ttyS1", dirs);
            const char ok = held.lock.held() ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            if (c.killed) pause();
            std::exit(0);  // the lock object is left to the way out
        }
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        ASSERT_EQ(ok, 'y');
        if (c.killed) kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(exists(dir.file("LCK..ttyS1")), c.left);
        EXPECT_TRUE(exists(dir.file("LCK..ttyS0"))) << "the child removed its parent's lock";
        UucpLock::Try next = UucpLock::take("/dev/ttyS1", dirs);
        EXPECT_TRUE(next.lock.held());
        EXPECT_EQ(next.note.find("which has ended") != std::string::npos, c.left) << next.note;
    }
}

}  // namespace
