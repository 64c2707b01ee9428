// Exclusive use of a serial device, and who holds one.
#include "pc/line/tty/device_lock.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "pc/text/shown.h"

namespace pc {
namespace {

// At most this many holders are named.
constexpr std::size_t kMostNamed = 4;

std::string process_name(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (in) std::getline(in, name);
    return name;
}

// Processes holding an advisory lock on the file `st` stands for
// (/proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5 0 EOF", with
// device major and minor in hex; waiting requests are marked "->").
void lock_holders(const struct stat& st, std::vector<long>& pids) {
    std::ifstream in("/proc/locks");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string number, kind, mode, access, file;
        long pid = 0;
        words >> number >> kind;
        if (kind == "->") continue;
        words >> mode >> access >> pid >> file;
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3) continue;
        if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino && pid > 0)
            pids.push_back(pid);
    }
}

// Whether the descriptor link `fd` (/proc/PID/fd/N) leads to the file `st`
// stands for: the same character device, or the same file. Sockets, pipes
// and the like ("socket:[123]") are not looked up.
bool leads_to(const std::string& fd, const struct stat& st) {
    char target[2];
    if (readlink(fd.c_str(), target, sizeof target) <= 0 || target[0] != '/') return false;
    struct stat there {};
    if (stat(fd.c_str(), &there) != 0) return false;
    if (S_ISCHR(st.st_mode)) return S_ISCHR(there.st_mode) && there.st_rdev == st.st_rdev;
    return there.st_dev == st.st_dev && there.st_ino == st.st_ino;
}

// Processes with the file `st` stands for open, wherever /proc lets this
// process look.
void open_holders(const struct stat& st, std::vector<long>& pids) {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        const std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
        DIR* fds = opendir(fd_dir.c_str());
        if (!fds) continue;  // another user's process
        while (dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            if (leads_to(fd_dir + "/" + f->d_name, st)) {
                pids.push_back(pid);
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
}

// Whether the character device `rdev` is a terminal another program can
// read the stream of, by the kernel's list of tty drivers (/proc/tty/drivers:
// "serial_8250  /dev/ttyS  4  64-111 serial"). Left out: the devices whose
// every open is another (/dev/tty, /dev/console, /dev/ptmx, "system") and
// pseudo-terminal masters, which many programs have open at once.
bool shared_stream_device(dev_t rdev) {
    std::ifstream in("/proc/tty/drivers");
    if (!in) {
        constexpr unsigned kMemoryMajor = 1, kAliasMajor = 5;  // /dev/null, /dev/tty, /dev/ptmx
        return major(rdev) != kMemoryMajor && major(rdev) != kAliasMajor;
    }
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> words;
        std::istringstream split(line);
        for (std::string w; split >> w;) words.push_back(w);
        if (words.size() < 5) continue;
        const std::string& type = words[words.size() - 1];
        const std::string& minors = words[words.size() - 2];
        unsigned maj = 0, first = 0, last = 0;
        if (std::sscanf(words[words.size() - 3].c_str(), "%u", &maj) != 1) continue;
        const int got = std::sscanf(minors.c_str(), "%u-%u", &first, &last);
        if (got < 1) continue;
        if (got == 1) last = first;
        if (maj != major(rdev) || minor(rdev) < first || minor(rdev) > last) continue;
        return type.rfind("system", 0) != 0 && type != "pty:master";
    }
    return false;
}

}  // namespace

int lock_device(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return EBUSY;
        break;  // a file system without locks: exclusive use is all there is
    }
    // Only once the device is ours: set on another's, it would outlive our
    // descriptor. Refused for a descriptor that is no tty.
    (void)ioctl(fd, TIOCEXCL);
    return 0;
}

DeviceUser other_user(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    if (!S_ISCHR(st.st_mode) || !shared_stream_device(st.st_rdev)) return {};
    std::vector<long> pids;
    open_holders(st, pids);
    const long self = long(getpid());
    std::sort(pids.begin(), pids.end());
    pids.erase(std::remove(pids.begin(), pids.end(), self), pids.end());
    if (pids.empty()) return {};
    std::vector<long> locking;
    lock_holders(st, locking);
    DeviceUser user;
    user.pid = pids.front();
    user.locks = std::find(locking.begin(), locking.end(), user.pid) != locking.end();
    return user;
}

std::string device_holders(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    std::vector<long> pids;
    lock_holders(st, pids);
    if (pids.empty() && S_ISCHR(st.st_mode)) open_holders(st, pids);
    const long self = long(getpid());
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    pids.erase(std::remove(pids.begin(), pids.end(), self), pids.end());
    std::string text;
    for (std::size_t i = 0; i < pids.size() && i < kMostNamed; ++i) {
        if (!text.empty()) text += ", ";
        text += describe_process(pids[i]);
    }
    if (pids.size() > kMostNamed)
        text += " and " + std::to_string(pids.size() - kMostNamed) + " more";
    return text;
}

std::string describe_process(long pid) {
    std::string text = "process " + std::to_string(pid);
    const std::string name = process_name(pid);
    if (!name.empty()) text += " (" + shown(name) + ")";
    return text;
}

}  // namespace pc
