// The kit's lock. Both sides hold it briefly: the drawing thread for one
// drawing call, a display thread for one band of rows. A drawing thread that
// also polls a serial port must not be put to sleep by the kernel when it
// meets the display's band copy (waking again costs tens of microseconds):
// it spins until the band is done. Long holds (a flood fill of the whole
// screen) are rare; a waiter gives the processor away between its tries then.
#pragma once

#include <atomic>
#include <thread>

namespace pc {

class SpinMutex {
public:
    void lock() {
        int spins = 0;
        while (locked_.exchange(true, std::memory_order_acquire)) {
            while (locked_.load(std::memory_order_relaxed)) {
                if (spins < kSpinsBeforeYield) {
                    ++spins;
                    pause();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    // Some tens of microseconds of spinning.
    static constexpr int kSpinsBeforeYield = 20000;

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<bool> locked_{false};
};

}  // namespace pc
