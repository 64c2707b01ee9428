// A simulated random source: what the program sees when no hardware is on
// the port. It sends random bytes back to back, 8N1, one completing every
// character time: at the port's rate, or at a rate of its own ("pinned"),
// as a device with a fixed speed would whatever the port is set to.
//
// With a seed the stream is a pure function of the seed: byte k is the same
// whatever the polling pattern, so a run can be repeated exactly. Without
// one the bytes come from the system's entropy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "pc/line/line_source.h"

namespace pc {

// `pinned_baud` 0 follows the port (`port` is its format now).
std::unique_ptr<LineSource> make_sim_line(std::optional<std::uint64_t> seed,
                                          std::uint32_t pinned_baud, const LineFormat& port);

}  // namespace pc
