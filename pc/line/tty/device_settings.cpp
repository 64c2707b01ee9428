// Saving and giving back a device's termios2 settings (any speed included).
#include "pc/line/tty/device_settings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <atomic>

namespace pc {
namespace {

constexpr int kSlots = 4;

struct Saved {
    std::atomic<int> fd{-1};  // set once the settings are in place
    struct termios2 settings {};
};
Saved g_saved[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int save_device_settings(int fd) {
    struct termios2 now {};
    if (fd < 0 || ioctl(fd, TCGETS2, &now) != 0) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        Saved& s = g_saved[slot];
        if (s.fd.load() >= 0) continue;
        s.settings = now;
        s.fd.store(fd);  // after the settings: a handler that sees the fd sees them
        return slot;
    }
    return -1;
}

void give_back_device_settings(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    Saved& s = g_saved[slot];
    const int fd = s.fd.exchange(-1);
    if (fd < 0) return;
    ioctl(fd, TCSETS2, &s.settings);
    // Exclusive use outlives the descriptor on a tty that stays (a
    // pseudo-terminal whose master is open): left set, it refuses the next
    // program's open, as EBUSY, unless that program runs as root.
    ioctl(fd, TIOCNXCL);
}

void give_back_all_device_settings() {
    for (int slot = 0; slot < kSlots; ++slot) give_back_device_settings(slot);
}

}  // namespace pc
