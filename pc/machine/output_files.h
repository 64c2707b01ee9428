// The files the settings name, checked before the run touches any of them:
// the outputs (PC_TRACE, PC_CAPTURE, PC_STATS, PC_SNAPSHOT) and the replays
// (file: on a port).
//
// - No two settings name one file (by path or by inode, a file not yet made
//   by its directory and name), when one of them writes it: a trace over a
//   capture would empty an experiment's data. Snapshots count with all their
//   names (PATH.png, PATH-2.png, ...). Devices such as /dev/null are shared
//   freely.
// - Every output can be written: its directory exists and takes new files,
//   and the path is no directory. A snapshot is a file, never a FIFO.
// - Outputs open without blocking: a FIFO that nobody reads is refused at
//   once, one with a reader is written as a stream.
#pragma once

#include <cstddef>
#include <string>

#include "pc/machine/settings.h"

namespace pc {

// "" when all is well, otherwise the first problem, e.g.
// "PC_TRACE=run.bin: the same file as PC_CAPTURE=./run.bin".
std::string check_files(const Settings& settings);

// Opens `path` for writing (flags as for open(2), O_WRONLY and O_CLOEXEC
// added) without waiting for a FIFO's reader; the descriptor is blocking once
// open. -1 with *reason set when it cannot be; *created tells whether the
// call made the file.
int open_output(const std::string& path, int flags, std::string* reason, bool* created = nullptr);

// Whether a file could be written at `path` now (for outputs made later);
// *reason when not. Leaves nothing behind.
bool can_write(const std::string& path, std::string* reason);

// Writes all of `data`, retrying after signals; false with errno set when a
// write fails or writes nothing.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace pc
