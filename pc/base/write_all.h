// Writing a whole buffer to a descriptor, through short writes and signals.
// Async-signal-safe (it calls write(2) alone), so signal handlers use it too.
#pragma once

#include <cstddef>

namespace pc {

// true when every byte was written. false with errno set otherwise; a write
// that takes nothing (a full device that says 0) sets ENOSPC.
bool write_all(int fd, const void* data, std::size_t size);

// write_all for a file the run writes of its own (a trace, a transcript): a
// broken pipe there (a FIFO whose reader left) is that file's failure, told
// as EPIPE and said by its writer, not the end of the program that a broken
// pipe on standard output is. The SIGPIPE handler asks in_output_write().
bool write_output(int fd, const void* data, std::size_t size);
// Whether the calling thread is inside write_output; async-signal-safe.
bool in_output_write();

}  // namespace pc
