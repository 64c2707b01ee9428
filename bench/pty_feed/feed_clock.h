// The feeder's time: CLOCK_MONOTONIC, on which it paces its writes and logs
// its events (in the stand-in PC's units), with CLOCK_REALTIME beside it in
// the log.
#pragma once

#include "pc/clock/clock.h"

namespace pty_feed {

using pc::kMicro;
using pc::kMilli;
using pc::kSecond;
using pc::Nanos;

Nanos mono();
Nanos real();
// Sleeps until CLOCK_MONOTONIC reads t (at once when it is past).
void sleep_until(Nanos t);

}  // namespace pty_feed
