// A pseudo-terminal standing in for a serial device in whole runs: the
// program opens the far end as its port, the test writes the line's bytes
// into the near end.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace runs {

struct Pty {
    int master = -1;    // the test's end
    std::string slave;  // the path the program opens

    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Pty() { unplug(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return master >= 0 && !slave.empty(); }
    // The device goes away: the program's end is hung up.
    void unplug() {
        if (master >= 0) close(master);
        master = -1;
    }
};

// Waits until the program has set the far end up as its port (raw, with
// line errors marked in the stream); false when it has not within `limit`.
inline bool wait_until_raw(int master, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        termios t{};
        if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON) && (t.c_iflag & PARMRK)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace runs
