// UUCP lock files: taking one, a stale one removed, and every one this
// process holds removed on its way out.
#include "pc/line/tty/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "pc/text/shown.h"

namespace pc {
namespace {

// A lock that names no process is taken for one still being written by its
// maker (who creates the file, then writes it) until it is this old.
constexpr std::time_t kUnfinishedLockAge = 5;

// The lock files this process made, for removal at exit and from a signal
// handler: fixed storage, lock-free flags. The owner's PID keeps a child
// made by fork that exits from removing its parent's locks.
struct Slot {
    std::atomic<bool> used{false};
    pid_t owner = 0;
    std::array<char, PATH_MAX> path{};
};
static_assert(std::atomic<bool>::is_always_lock_free);
std::array<Slot, 16> g_slots;

int register_lock(const std::string& path) {
    static const bool at_exit = std::atexit(remove_uucp_locks_now) == 0;
    (void)at_exit;
    if (path.size() >= PATH_MAX) return -1;
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        Slot& s = g_slots[i];
        if (s.used.load()) continue;
        s.owner = getpid();
        std::memcpy(s.path.data(), path.c_str(), path.size() + 1);
        s.used.store(true);
        return int(i);
    }
    return -1;
}

// Whether this process has the lock file `path` in its table.
bool registered(const std::string& path) {
    for (const Slot& s : g_slots)
        if (s.used.load() && s.owner == getpid() && path == s.path.data()) return true;
    return false;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool process_alive(long pid) { return kill(pid_t(pid), 0) == 0 || errno == EPERM; }

// The largest PID the kernel gives out (/proc/sys/kernel/pid_max); a lock
// naming a larger one names no process there can be.
long largest_pid() {
    long most = 4'194'304;  // the kernel's own limit, where /proc does not say
    if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "re")) {
        long read = 0;
        if (std::fscanf(f, "%ld", &read) == 1 && read > 0) most = read;
        std::fclose(f);
    }
    return most;
}

// What a lock file says.
struct Found {
    enum class Kind {
        missing,     // no lock file
        no_pid,      // it names no process (yet)
        named,       // it names `pid`
        impossible,  // it names a PID outside 1..pid_max (`text`)
        folder,      // a directory stands in its place
    } kind = Kind::missing;
    long pid = 0;
    std::string text;  // the PID as written, when impossible
    struct stat st {};
};

// Reads the lock file: its holder's PID (ASCII, space padded, as written by
// every serial program today; or four bytes, as written long ago).
Found read_lock(const std::string& path) {
    Found found;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        found.kind = errno == ENOENT ? Found::Kind::missing : Found::Kind::no_pid;
        if (found.kind != Found::Kind::missing && lstat(path.c_str(), &found.st) == 0 &&
            S_ISDIR(found.st.st_mode))
            found.kind = Found::Kind::folder;
        return found;
    }
    char text[32];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    if (fstat(fd, &found.st) != 0) found.st = {};
    ::close(fd);
    found.kind = Found::Kind::no_pid;
    if (S_ISDIR(found.st.st_mode)) {
        found.kind = Found::Kind::folder;
        return found;
    }
    long pid = 0;
    if (got == 4) {
        std::int32_t binary = 0;
        std::memcpy(&binary, text, 4);
        const bool printable = std::isprint(static_cast<unsigned char>(text[0])) != 0;
        if (!printable && binary > 0) pid = binary;
    }
    if (pid == 0 && got > 0) {
        text[got] = '\0';
        char* start = text;
        while (*start == ' ') ++start;
        char* end = start;
        while (std::isdigit(static_cast<unsigned char>(*end))) ++end;
        const char* rest = end;
        while (*rest == ' ' || *rest == '\n') ++rest;
        if (end == start || *rest != '\0') return found;
        found.text.assign(start, end);
        // Past long's range too: strtol gives LONG_MAX, which is past pid_max.
        pid = std::strtol(start, nullptr, 10);
    }
    if (pid <= 0) return found;
    found.pid = pid;
    found.kind = pid > largest_pid() ? Found::Kind::impossible : Found::Kind::named;
    if (found.text.empty()) found.text = std::to_string(pid);
    return found;
}

// Makes the lock file with this process's PID: written whole under another
// name and linked into place, so nobody ever reads it half written. 0, or
// the errno: EEXIST when another process made it meanwhile.
int make_lock(const std::string& dir, const std::string& path) {
    char content[16];
    std::snprintf(content, sizeof content, "%10ld\n", long(getpid()));
    const std::string temp = dir + "/LTMP." + std::to_string(getpid());
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    const std::size_t size = std::strlen(content);
    const bool written = ::write(fd, content, size) == ssize_t(size);
    int err = written ? 0 : (errno ? errno : EIO);
    (void)::fchmod(fd, 0644);  // whatever the umask, others may read who holds the device
    ::close(fd);
    if (err == 0 && ::link(temp.c_str(), path.c_str()) != 0) err = errno;
    ::unlink(temp.c_str());
    return err;
}

}  // namespace

std::vector<std::string> default_lock_dirs() {
    if (const char* dir = std::getenv("PC_LOCK_DIR"); dir && *dir) return {dir};
    return {"/run/lock", "/var/lock"};
}

std::string uucp_lock_path(const std::string& device, const std::string& dir) {
    std::string name = device;
    if (char* real = realpath(device.c_str(), nullptr)) {
        name = real;
        std::free(real);
    }
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    else if (const auto slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    for (char& c : name)
        if (c == '/') c = '_';
    return dir + "/LCK.." + name;
}

UucpLock::UucpLock(UucpLock&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)), path_(std::move(other.path_)) {}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::exchange(other.slot_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool UucpLock::covers(const std::string& device) const {
    if (!held()) return false;
    return path_ == uucp_lock_path(device, path_.substr(0, path_.rfind('/')));
}

void UucpLock::release() {
    if (slot_ < 0) return;
    g_slots[std::size_t(slot_)].used.store(false);
    ::unlink(path_.c_str());
    slot_ = -1;
}

UucpLock::Try UucpLock::take(const std::string& device, const std::vector<std::string>& dirs) {
    Try result;
    std::string dir;
    for (const std::string& d : dirs) {
        if (is_dir(d)) {
            dir = d;
            break;
        }
    }
    if (dir.empty()) return result;  // no lock folder on this system
    const std::string path = uucp_lock_path(device, dir);
    const auto without_lock = [&](const std::string& why) {
        if (!result.note.empty()) result.note += "; ";
        result.note += "no lock file for " + shown_path(device) + " (" + why + ")";
        return std::move(result);
    };
    // A folder this user may not search says nothing of who holds the
    // device (root's, mode 700): no lock can be read or made there.
    if (faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) != 0)
        return without_lock(shown_path(dir) + ": " + std::strerror(errno));
    // A lock removed as stale, or made by another process meanwhile, is
    // looked at again; a few rounds settle any race.
    for (int round = 0; round < 4; ++round) {
        const Found found = read_lock(path);
        if (found.kind == Found::Kind::folder)
            return without_lock(shown_path(path) + " is a directory, not a lock file");
        if (found.kind == Found::Kind::named && found.pid == long(getpid())) {
            // Another line of this program holds it; or a lock left by an
            // earlier process that had this PID, which is ours now.
            if (!registered(path)) {
                result.lock.slot_ = register_lock(path);
                result.lock.path_ = path;
            }
            return result;
        }
        if (found.kind == Found::Kind::named && process_alive(found.pid)) {
            result.holder = found.pid;
            return result;
        }
        if (found.kind == Found::Kind::no_pid &&
            std::time(nullptr) - found.st.st_mtime < kUnfinishedLockAge) {
            result.holder = -1;  // being written by a program that holds it
            return result;
        }
        if (found.kind != Found::Kind::missing) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                // Stale, but here to stay: it keeps nobody from the device.
                return without_lock("cannot remove the stale lock file " + shown_path(path) + ": " +
                                    std::strerror(errno));
            }
            const std::string removed = "removed the lock file " + shown_path(path);
            switch (found.kind) {
                case Found::Kind::named:
                    result.note = removed + " of process " + found.text + ", which has ended";
                    break;
                case Found::Kind::impossible:
                    result.note = removed + ", whose PID " + found.text +
                                  " no process can have (the largest is " +
                                  std::to_string(largest_pid()) + ")";
                    break;
                default: result.note = removed + ", which names no process"; break;
            }
        }
        const int err = make_lock(dir, path);
        if (err == EEXIST) continue;
        if (err != 0) return without_lock(shown_path(dir) + ": " + std::strerror(err));
        result.lock.slot_ = register_lock(path);
        result.lock.path_ = path;
        if (result.lock.slot_ < 0) ::unlink(path.c_str());  // cannot be removed on the way out
        return result;
    }
    result.holder = -1;
    return result;
}

void remove_uucp_locks_now() {
    for (Slot& s : g_slots) {
        if (s.used.load() && s.owner == getpid()) {
            s.used.store(false);
            ::unlink(s.path.data());
        }
    }
}

}  // namespace pc
