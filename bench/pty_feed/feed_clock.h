// The feeder's time: the system's monotonic clock as the stand-in PC reads
// it (pc::monotonic_now), on which it paces its writes and logs its events,
// with CLOCK_REALTIME beside it in the log.
#pragma once

#include "pc/clock/clock.h"

namespace pty_feed {

using pc::kMicro;
using pc::kMilli;
using pc::kSecond;
using pc::Nanos;

inline Nanos mono() { return pc::monotonic_now(); }
Nanos real();
// Sleeps until the monotonic clock reads t (at once when it is past).
void sleep_until(Nanos t);

}  // namespace pty_feed
