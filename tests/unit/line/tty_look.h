// What the tty line tests share: the line's time, and a look at the line as
// the machine takes one.
#pragma once

#include <chrono>
#include <vector>

#include "pc/line/line_source.h"

namespace tty_test {

// The line's time: the system's monotonic clock, as the machine gives it.
inline pc::Nanos now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Services the line and takes every event it has to hand out now.
inline void look(pc::LineSource& line, std::vector<pc::LineEvent>& events) {
    line.service(now());
    while (auto e = line.poll(now())) events.push_back(*e);
}

}  // namespace tty_test
