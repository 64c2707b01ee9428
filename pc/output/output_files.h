// The files the settings name, checked before the run touches any of them:
// the outputs (PC_TRACE, PC_CAPTURE, PC_STATS, PC_SNAPSHOT) and the replays
// (file: on a port), as the machine's settings list them (files_named in
// pc/machine/settings.h); and the opening of an output.
//
// - No two settings name one file (by path or by inode, a file not yet made
//   by its directory and name, links followed, dangling ones too), when one
//   of them writes it: a trace over a capture would empty an experiment's
//   data. Snapshots count with all their
//   names (PATH.png, PATH-2.png, ...). Devices such as /dev/null are shared
//   freely.
// - Every output can be written: its directory exists and takes new files,
//   and the path is no directory. A snapshot is a file, never a FIFO.
// - Outputs open without blocking: a FIFO that nobody reads is refused at
//   once, one with a reader is written as a stream.
#pragma once

#include <string>
#include <vector>

#include "pc/base/result.h"

namespace pc {

// A file a setting names.
struct NamedFile {
    std::string setting;  // as messages show it: "PC_TRACE", "PC_COM1=file:" less the '='
    std::string path;
    bool written;   // an output, not a replay
    bool snapshot;  // PATH.png, PATH-2.png, ...
};

// The first problem, e.g. "PC_TRACE=run.bin: the same file as PC_CAPTURE=./run.bin".
Status check_files(const std::vector<NamedFile>& named);

// Opens `path` for writing (flags as for open(2), O_WRONLY and O_CLOEXEC
// added) without waiting for a FIFO's reader; the descriptor is blocking once
// open. The reason when it cannot be (errno stays that of the open);
// *created tells whether the call made the file.
Result<int> open_output(const std::string& path, int flags, bool* created = nullptr);

// Whether a file could be written at `path` now (for outputs made later);
// the reason when not. Leaves nothing behind.
Status can_write(const std::string& path);

}  // namespace pc
