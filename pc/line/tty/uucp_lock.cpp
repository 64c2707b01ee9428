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

// What a lock file says: its holder's PID (ASCII, space padded, as written
// by every serial program today; or four bytes, as written long ago); 0
// when it names none; -1 when it is not there.
long read_lock(const std::string& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? -1 : 0;
    char text[32];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    if (fstat(fd, &st) != 0) st = {};
    ::close(fd);
    if (got == 4) {
        std::int32_t binary = 0;
        std::memcpy(&binary, text, 4);
        const bool printable = std::isprint(static_cast<unsigned char>(text[0])) != 0;
        if (!printable && binary > 0) return binary;
    }
    if (got <= 0) return 0;
    text[got] = '\0';
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0) return 0;
    while (*end == ' ' || *end == '\n') ++end;
    return *end == '\0' ? pid : 0;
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
    // A lock removed as stale, or made by another process meanwhile, is
    // looked at again; a few rounds settle any race.
    for (int round = 0; round < 4; ++round) {
        struct stat st {};
        const long pid = read_lock(path, st);
        if (pid == long(getpid())) {
            // Another line of this program holds it; or a lock left by an
            // earlier process that had this PID, which is ours now.
            if (!registered(path)) {
                result.lock.slot_ = register_lock(path);
                result.lock.path_ = path;
            }
            return result;
        }
        if (pid > 0 && process_alive(pid)) {
            result.holder = pid;
            return result;
        }
        if (pid == 0 && std::time(nullptr) - st.st_mtime < kUnfinishedLockAge) {
            result.holder = -1;  // being written by a program that holds it
            return result;
        }
        if (pid >= 0) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                result.holder = pid > 0 ? pid : -1;
                result.note = "cannot remove the stale lock file " + shown_path(path) + ": " +
                              std::strerror(errno);
                return result;
            }
            result.note =
                pid > 0 ? "removed the lock file " + shown_path(path) + " of process " +
                              std::to_string(pid) + ", which has ended"
                        : "removed the lock file " + shown_path(path) + ", which names no process";
        }
        const int err = make_lock(dir, path);
        if (err == EEXIST) continue;
        if (err != 0) {
            if (!result.note.empty()) result.note += "; ";
            result.note += "no lock file for " + shown_path(device) + " (" + shown_path(dir) +
                           ": " + std::strerror(err) + ")";
            return result;
        }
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
