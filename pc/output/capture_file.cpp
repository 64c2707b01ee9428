// The capture file.
#include "pc/output/capture_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "pc/base/write_all.h"
#include "pc/end/program_end.h"
#include "pc/output/output_files.h"
#include "pc/text/shown.h"

namespace pc {
namespace {
// Bytes held at most before they are written out whatever the time.
constexpr std::size_t kMostHeld = 1u << 16;
// The clock is asked about a flush only every this many bytes.
constexpr std::size_t kTimeAskedEvery = 256;
constexpr Nanos kFlushInterval = kSecond;
}  // namespace

Result<std::unique_ptr<CaptureFile>> CaptureFile::create(const std::string& path, ProgramEnd& end,
                                                         StartOutputs& outputs) {
    const Result<int> fd = outputs.open("PC_CAPTURE", path, O_CREAT | O_EXCL);
    if (!fd) {
        const int open_error = errno;
        return fail(shown_setting("PC_CAPTURE", path) + ": " + fd.why() +
                    (open_error == EEXIST
                         ? " (a capture never overwrites a file; remove it or name a new one)"
                         : ""));
    }
    return std::unique_ptr<CaptureFile>(new CaptureFile(path, *fd, end));
}

CaptureFile::~CaptureFile() {
    if (fd_ >= 0) ::close(fd_);
}

void CaptureFile::add(std::uint8_t byte, Nanos now) {
    if (fd_ < 0) return;
    buffer_.push_back(byte);
    if (buffer_.size() >= kMostHeld ||
        (buffer_.size() % kTimeAskedEvery == 0 && now - flushed_ > kFlushInterval))
        flush(now);
}

void CaptureFile::flush_if_due(Nanos now) {
    if (fd_ >= 0 && !buffer_.empty() && now - flushed_ > kFlushInterval) flush(now);
}

void CaptureFile::flush(Nanos now) {
    flushed_ = now;
    if (!write_all(fd_, buffer_.data(), buffer_.size())) {
        end_.incomplete(shown_setting("PC_CAPTURE", path_) + ": " + std::strerror(errno) +
                        "; capture stopped, the file is incomplete");
        ::close(fd_);
        fd_ = -1;
    }
    buffer_.clear();
}

void CaptureFile::close() {
    if (fd_ < 0) return;
    flush(flushed_);
    if (fd_ >= 0 && ::close(fd_) != 0)
        end_.incomplete(shown_setting("PC_CAPTURE", path_) + ": " + std::strerror(errno) +
                        "; the file is incomplete");
    fd_ = -1;
}

}  // namespace pc
