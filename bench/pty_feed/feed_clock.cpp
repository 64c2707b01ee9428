/*
 * Reads the wall clock in nanoseconds and sleeps to absolute monotonic deadlines, going back to
 * sleep when a signal interrupts.
 */
#include "feed_clock.h"

#include <time.h>

#include <cerrno>

namespace pty_feed {

Nanos real() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Nanos(ts.tv_sec) * kSecond + ts.tv_nsec;
}

void sleep_until(Nanos t) {
    timespec ts{time_t(t / kSecond), long(t % kSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace pty_feed
