// Opening a serial device and explaining why it could not be opened.
#include "pc/line/tty/device_open.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/line/tty/device_lock.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

// Whether this process runs with group `gid`.
bool in_group_now(gid_t gid) {
    // Checked apart because POSIX leaves open whether getgroups() includes the effective group.
    if (getegid() == gid) return true;
    // A size of 0 only asks for the number of groups, which sizes the vector for the second call.
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    // If the second call fails, got is -1, the loop does not run and the answer is no.
    for (int i = 0; i < got; ++i)
        if (groups[std::size_t(i)] == gid) return true;
    return false;
}

// Whether the user database lists the user as a member of `group`.
bool listed_in_group(const group& g) {
    const passwd* pw = getpwuid(geteuid());
    if (!pw) return false;
    // A user's primary group stands in the passwd entry and usually not in the group's member
    // list, so it is compared first.
    if (pw->pw_gid == g.gr_gid) return true;
    for (char** member = g.gr_mem; member && *member; ++member)
        if (std::strcmp(*member, pw->pw_name) == 0) return true;
    return false;
}

// Works from the device's group and mode to the remedy that fits: a udev rule, a new login, or
// joining the group. If stat() fails too, only the bare refusal is returned.
std::string explain_denied(const std::string& path) {
    struct stat st {};
    std::string text = "permission denied";
    if (stat(path.c_str(), &st) != 0) return text;
    const group* g = getgrgid(st.st_gid);
    const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    // Both bits are needed because the device is opened O_RDWR: mode 0660 passes, 0620 does not.
    const bool group_may = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    if (!group_may || st.st_gid == 0) {
        return text + " (group " + name + ", mode " + mode +
               "): no group of users may use it; a udev rule can give it to one";
    }
    // Membership is already in effect here, so joining or logging in again would not help; only
    // the facts are given.
    if (in_group_now(st.st_gid)) return text + " (group " + name + ", mode " + mode + ")";
    // A process gets its groups at login, so the database can list a membership this process still
    // lacks.
    if (g && listed_in_group(*g)) {
        return text + ": the device belongs to group " + name +
               ", which this login session does not have yet; log in again";
    }
    return text + ": the device belongs to group " + name + "; join it (sudo usermod -aG " + name +
           " $USER) and log in again";
}

}  // namespace

DeviceOpen open_serial_device(const std::string& path) {
    DeviceOpen result;
    // O_NONBLOCK keeps open() from waiting for a carrier, O_NOCTTY keeps the tty from becoming our
    // controlling terminal, and O_CLOEXEC keeps the descriptor, and the lock that goes with it,
    // from programs we exec.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.err = errno;
        // Set only when open() itself is refused as busy; an EBUSY from lock_device() below does
        // not set it.
        result.exclusive = result.err == EBUSY;
        return result;
    }
    // The tty check comes first, so a plain file opened by mistake is never locked.
    int err = isatty(fd) ? 0 : ENOTTY;
    if (err == 0) err = lock_device(fd);
    if (err != 0) {
        ::close(fd);
        result.err = err;
        return result;
    }
    result.fd = fd;
    return result;
}

std::string open_failure_reason(const std::string& path, int err, const DeviceHolder& holder) {
    switch (err) {
        case ENOENT: return "no such device";
        case EACCES:
        case EPERM: return explain_denied(path);
        case EBUSY: {
            // The most specific knowledge wins: the lock file's owner, then the opener, and only
            // then a search of /proc.
            if (holder.lock_file > 0) return "in use by " + describe_process(holder.lock_file);
            if (holder.lock_file < 0)
                return "in use by another program (its lock file is being written)";
            if (holder.opener.pid > 0)
                return "in use by " + describe_process(holder.opener.pid) +
                       (holder.opener.locks ? "" : ", which takes no lock file");
            // Exclusive use with nobody to be seen: another user's process,
            // or a killed program's that nothing cleared (it lasts while the
            // device does, and only root's open passes it).
            const std::string holders = device_holders(path);
            if (!holders.empty()) return "in use by " + holders;
            if (!holder.exclusive) return "in use by another program";
            return "in use by another program, or left in exclusive use by one that was killed "
                   "(no process this user may see has it open)";
        }
        case ENOTTY:
            return "no serial device (not a terminal); a recording is replayed with file:" +
                   shown_path(path);
        default: return std::strerror(err);
    }
}

}  // namespace pc
