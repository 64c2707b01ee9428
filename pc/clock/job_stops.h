// Stops by job control (SIGSTOP, or Ctrl-Z's SIGTSTP) that the process has
// been continued from: the SIGCONT handler counts them, and a clock that
// forgives the host's stalls forgives such a stop whole, since the time
// the process stood still was nobody's to use.
#pragma once

#include <cstdint>

namespace pc {

// The process was continued after a stop; from a SIGCONT handler.
void note_continued();
// How many times the process was continued so far.
std::uint64_t times_continued();

}  // namespace pc
