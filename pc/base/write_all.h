// Writing a whole buffer to a descriptor, through short writes and signals.
// Async-signal-safe (it calls write(2) alone), so signal handlers use it too.
#pragma once

#include <cstddef>

namespace pc {

// true when every byte was written. false with errno set otherwise; a write
// that takes nothing (a full device that says 0) sets ENOSPC.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace pc
