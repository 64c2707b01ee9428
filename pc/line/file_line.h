// Replays a recorded capture: the file's bytes, one after another at the
// port's rate (the first completing one character time after the start),
// then silence. The file is read in chunks as the replay goes, so a capture
// of any size costs the same memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "pc/base/result.h"
#include "pc/line/line_source.h"

namespace pc {

// Fails when the file cannot be opened, or is a FIFO or socket (a stream
// with no end, whose reads would hold the program): "PATH: <reason>".
// `chunk` is how much is read at a time (tests use small ones to cross many
// chunk boundaries in a small file).
constexpr std::size_t kReplayChunk = 64 * 1024;
Result<std::unique_ptr<LineSource>> make_file_line(const std::string& path, const LineFormat& port,
                                                   std::size_t chunk = kReplayChunk);

}  // namespace pc
