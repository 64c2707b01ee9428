// The stops the feeder puts on a process (--stall-pid, --stall-pid-file), to
// play a loaded desktop that holds the program up now and then.
#pragma once

#include <atomic>
#include <string>

#include "event_log.h"
#include "feed_clock.h"
#include "options.h"

namespace pty_feed {

// A process stopped at the moment the feeder is ended by a signal is let go
// on the way out; call once, before the first stop.
void let_go_on_signals();

// Stops the process for stall_ms every stall_every_ms from `start` until
// `done`; run on a thread of its own. Each stop is logged.
struct Staller {
    std::atomic<bool> done{false};
    long stalls = 0;
    Nanos stopped_ns = 0;
    std::string problem;  // why the stops ended early, if they did

    void run(const Options& o, Nanos start, EventLog& log);
};

}  // namespace pty_feed
