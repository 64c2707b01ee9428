// Telling a path that can never be a serial device from one to wait for.
#include "pc/line/tty/device_path.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "pc/text/reading.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

// The kernel's tty drivers: each one's major and range of minors, from
// /proc/tty/drivers ("serial  /dev/ttyS  4 64-111 serial"). Nothing when the
// list cannot be read: a character device is then not judged.
struct DriverRange {
    unsigned major;
    unsigned first_minor;
    unsigned last_minor;
};

std::optional<std::vector<DriverRange>> tty_drivers() {
    std::ifstream in("/proc/tty/drivers");
    if (!in) return std::nullopt;
    std::vector<DriverRange> drivers;
    for (std::string line; std::getline(in, line);) {
        // The name and the path may hold anything; the last three fields are
        // the major, the minors and the type.
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string w; words >> w;) fields.push_back(w);
        if (fields.size() < 5) continue;
        const std::string& minors = fields[fields.size() - 2];
        const auto dash = minors.find('-');
        const auto major = text::read_whole(fields[fields.size() - 3], 0xFFFFFFFF);
        const auto first = text::read_whole(std::string_view(minors).substr(0, dash), 0xFFFFFFFF);
        const auto last =
            dash == std::string::npos
                ? first
                : text::read_whole(std::string_view(minors).substr(dash + 1), 0xFFFFFFFF);
        if (!major || !first || !last) continue;
        drivers.push_back({unsigned(*major), unsigned(*first), unsigned(*last)});
    }
    return drivers;
}

bool is_terminal_device(dev_t device, const std::vector<DriverRange>& drivers) {
    for (const DriverRange& d : drivers)
        if (major(device) == d.major && minor(device) >= d.first_minor &&
            minor(device) <= d.last_minor)
            return true;
    return false;
}

// The controlling terminal, from /proc/self/stat (its seventh field; 0 for
// none). The second field, the command's name, is in parentheses and may
// hold blanks, so the fields are counted from its closing one.
dev_t controlling_terminal() {
    std::ifstream in("/proc/self/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid, pgrp, session;
    long long tty = 0;
    if (!(rest >> state >> ppid >> pgrp >> session >> tty)) return 0;
    return dev_t(tty);
}

// The terminal the program runs in: its standard input, output or error,
// or its controlling terminal (/dev/tty names it too).
bool own_terminal(dev_t device) {
    if (device == makedev(5, 0)) return true;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (::isatty(fd) && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device)
            return true;
    }
    const dev_t controlling = controlling_terminal();
    return controlling != 0 && controlling == device;
}

}  // namespace

Status could_be_serial_device(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        switch (errno) {
            // The kernel cannot follow the path, whatever is plugged in.
            case ENOTDIR:
            case ELOOP:
            case ENAMETOOLONG: return fail(std::strerror(errno));
            // Missing, or not allowed yet: waited for.
            default: return {};
        }
    }
    const std::string none = ", no serial device";
    if (S_ISDIR(st.st_mode)) return fail("a directory" + none);
    if (S_ISREG(st.st_mode))
        return fail("a regular file" + none +
                    "; a recording is replayed with file:" + shown_path(path));
    if (S_ISFIFO(st.st_mode)) return fail("a FIFO" + none);
    if (S_ISSOCK(st.st_mode)) return fail("a socket" + none);
    if (S_ISBLK(st.st_mode)) return fail("a block device" + none);
    if (!S_ISCHR(st.st_mode)) return fail("no device" + none);
    if (own_terminal(st.st_rdev))
        return fail(
            "the program's own terminal: its keys would go to the line and Ctrl-C would be a "
            "byte; name the serial device");
    const auto drivers = tty_drivers();
    if (drivers && !is_terminal_device(st.st_rdev, *drivers))
        return fail("a character device that is no terminal (" + std::to_string(major(st.st_rdev)) +
                    ":" + std::to_string(minor(st.st_rdev)) + ")" + none);
    return {};
}

}  // namespace pc
