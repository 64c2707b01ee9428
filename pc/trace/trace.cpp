// The run's trace file.
#include "pc/trace/trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "pc/base/write_all.h"

namespace pc {
namespace {

// Traces of long runs hold millions of lines: they are written in blocks
// this large, and a line is formatted straight into the block.
constexpr std::size_t kBlock = std::size_t(1) << 20;
// Room left at the block's end for one line of the usual size; a longer
// one is formatted again once it knows its length.
constexpr std::size_t kLineRoom = 512;

}  // namespace

Trace::~Trace() { close(); }

Status Trace::write_to(int fd) {
    close();
    failure_.clear();
    fd_ = fd;
    buffer_.reserve(kBlock + kLineRoom);
    return {};
}

void Trace::event(Nanos t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    event_v(t, format, args);
    va_end(args);
}

// Formatted into the block without a stream's lock: only the program's
// thread traces.
void Trace::event_v(Nanos t, const char* format, va_list args) {
    if (fd_ < 0) return;
    const Nanos start = monotonic_now();
    append("%lld.%03lld ", static_cast<long long>(t / kMicro), static_cast<long long>(t % kMicro));
    va_list copy;
    va_copy(copy, args);
    append_v(format, copy);
    va_end(copy);
    buffer_.push_back('\n');
    if (buffer_.size() >= kBlock) write_out();
    own_time_ += monotonic_now() - start;
}

void Trace::append(const char* format, ...) {
    va_list args;
    va_start(args, format);
    append_v(format, args);
    va_end(args);
}

void Trace::append_v(const char* format, va_list args) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + kLineRoom);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buffer_.data() + at, kLineRoom, format, args);
    if (n < 0) {
        buffer_.resize(at);
    } else if (std::size_t(n) < kLineRoom) {
        buffer_.resize(at + std::size_t(n));
    } else {
        buffer_.resize(at + std::size_t(n) + 1);
        std::vsnprintf(buffer_.data() + at, std::size_t(n) + 1, format, again);
        buffer_.resize(at + std::size_t(n));
    }
    va_end(again);
}

void Trace::write_out() {
    if (fd_ < 0 || buffer_.empty()) return;
    // A block that could not be written ends the trace there.
    if (!write_all(fd_, buffer_.data(), buffer_.size())) stop(errno);
    buffer_.clear();
}

void Trace::flush() { write_out(); }

void Trace::close() {
    if (fd_ < 0) return;
    write_out();
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && failure_.empty()) failure_ = std::strerror(errno);
}

void Trace::stop(int error) {
    if (failure_.empty()) failure_ = std::strerror(error ? error : EIO);
    // What is still buffered cannot be written either.
    buffer_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string Trace::quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 32 || c >= 127) {
                    char buf[8];  // octal: at most three digits, never ambiguous
                    std::snprintf(buf, sizeof buf, "\\%03o", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace pc
