// PC_CAPTURE: every byte the first port opened delivers, raw, in order. An
// experiment's data, so an existing file is never written over (made with
// O_EXCL). The bytes are written out at least once a second while the line
// runs, so that a crash loses no more than that: after 256 bytes once a
// second has passed, and by the care of the lines while the program waits.
// A write or close that fails is said, with the file named incomplete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/base/result.h"
#include "pc/clock/clock.h"

namespace pc {

class ProgramEnd;
class StartOutputs;

class CaptureFile {
public:
    // Makes `path` anew, among the outputs opened at start; the message
    // (naming the setting) when it cannot be, an existing file included.
    static Result<std::unique_ptr<CaptureFile>> create(const std::string& path, ProgramEnd& end,
                                                       StartOutputs& outputs);
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // A byte the line delivered, at machine time `now`.
    void add(std::uint8_t byte, Nanos now);
    // Writes out what waits when the last write is more than a second ago.
    void flush_if_due(Nanos now);
    // At exit: everything written out and the file closed.
    void close();

private:
    CaptureFile(std::string path, int fd, ProgramEnd& end)
        : path_(std::move(path)), fd_(fd), end_(end) {}
    void flush(Nanos now);

    const std::string path_;
    int fd_;  // -1 once closed, or stopped by a failed write
    ProgramEnd& end_;
    std::vector<std::uint8_t> buffer_;
    Nanos flushed_ = 0;
};

}  // namespace pc
