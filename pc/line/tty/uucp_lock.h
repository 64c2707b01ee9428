// UUCP lock files: the convention serial programs share so that one never
// even opens a device another holds (an open alone raises DTR and RTS on a
// port with a speed set, which disturbs a source powered or gated by them).
// The lock for /dev/ttyS1 is LCK..ttyS1 in the first lock folder present
// (/run/lock, else /var/lock), holding its holder's PID as ten ASCII
// characters and a newline ("      1234\n"). A lock whose process has ended
// is stale and removed; so is one that names no process once it is old
// enough that its writer has finished it, and one naming a PID no process
// can have (outside 1..pid_max). Where no lock can be read or written (no
// folder; one this user may not search or write; a stale lock that cannot be
// removed; a directory in the lock file's place) the device is used without
// one, and said so: the descriptor's own exclusive use (device_lock.h) and the
// look for other programs that have the device open still hold.
#pragma once

#include <string>
#include <vector>

namespace pc {

// Where lock files are looked for, the first folder present being the one
// used: the folder PC_LOCK_DIR names, where it names one (a system whose
// serial programs share another folder; tests, which must not meet the locks
// of the machine's other programs), else /run/lock and /var/lock.
std::vector<std::string> default_lock_dirs();

// The lock file's path for `device` in `dir`: the device's own name (a
// symlink such as /dev/serial/by-id/... followed to it) below /dev, with
// '/' made '_' ("/run/lock/LCK..ttyUSB0", "/run/lock/LCK..pts_3").
std::string uucp_lock_path(const std::string& device, const std::string& dir);

class UucpLock {
public:
    // What taking a lock found.
    struct Try;

    UucpLock() = default;
    ~UucpLock() { release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes the lock for `device`, unless another live process holds it.
    static Try take(const std::string& device,
                    const std::vector<std::string>& dirs = default_lock_dirs());

    // This object made the lock file and removes it when it goes (or at
    // the program's exit, or on a signal that ends it at once).
    bool held() const { return slot_ >= 0; }
    const std::string& path() const { return path_; }
    // Whether this lock is the one `device` needs (a path that leads to
    // another device now, after a replug, needs another).
    bool covers(const std::string& device) const;
    // Removes the lock file now, if this object holds it.
    void release();

private:
    int slot_ = -1;  // in the process's table of lock files to remove on the way out
    std::string path_;
};

struct UucpLock::Try {
    UucpLock lock;     // held when taken
    long holder = 0;   // another live process whose lock it is; 0: none
    std::string note;  // for the operator: a stale lock removed, a lock that cannot be made
};

// Removes every lock file this process holds; safe in a signal handler.
void remove_uucp_locks_now();

}  // namespace pc
