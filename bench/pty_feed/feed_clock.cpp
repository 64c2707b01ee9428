#include "feed_clock.h"

#include <time.h>

#include <cerrno>

namespace pty_feed {
namespace {

Nanos clock_ns(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return Nanos(ts.tv_sec) * kSecond + ts.tv_nsec;
}

}  // namespace

Nanos mono() { return clock_ns(CLOCK_MONOTONIC); }
Nanos real() { return clock_ns(CLOCK_REALTIME); }

void sleep_until(Nanos t) {
    timespec ts{time_t(t / kSecond), long(t % kSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace pty_feed
