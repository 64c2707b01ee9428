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

// Processes with the character device `st` stands for open, wherever /proc
// lets this process look.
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
            struct stat target {};
            if (stat((fd_dir + "/" + f->d_name).c_str(), &target) == 0 && S_ISCHR(target.st_mode) &&
                target.st_rdev == st.st_rdev) {
                pids.push_back(pid);
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
}

}  // namespace

int lock_device(int fd) {
    // Refused for a descriptor that is no tty; the lock below still holds.
    (void)ioctl(fd, TIOCEXCL);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return EBUSY;
        return 0;  // a file system without locks: exclusive use is all there is
    }
    return 0;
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
