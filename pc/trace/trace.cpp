// The run's trace file.
#include "pc/trace/trace.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace pc {

Trace::~Trace() { close(); }

Status Trace::write_to(int fd) {
    close();
    failure_.clear();
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        Failure why = fail(std::strerror(errno));
        ::close(fd);
        return why;
    }
    // Traces of long runs hold millions of lines: write them in large blocks.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return {};
}

void Trace::event(Nanos t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    event_v(t, format, args);
    va_end(args);
}

void Trace::event_v(Nanos t, const char* format, va_list args) {
    if (!file_) return;
    std::fprintf(file_, "%lld.%03lld ", static_cast<long long>(t / kMicro),
                 static_cast<long long>(t % kMicro));
    std::vfprintf(file_, format, args);
    std::fputc('\n', file_);
    // A block that could not be written ends the trace there.
    if (ferror_unlocked(file_)) stop(errno);
}

void Trace::flush() {
    if (file_ && std::fflush(file_) != 0) stop(errno);
}

void Trace::close() {
    if (!file_) return;
    const bool written = std::fflush(file_) == 0;
    const int error = errno;
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0 && written) {
        if (failure_.empty()) failure_ = std::strerror(errno);
    } else if (!written && failure_.empty()) {
        failure_ = std::strerror(error);
    }
}

void Trace::stop(int error) {
    if (failure_.empty()) failure_ = std::strerror(error ? error : EIO);
    std::FILE* file = file_;
    file_ = nullptr;
    // What is still buffered cannot be written either.
    if (file) {
        __fpurge(file);
        std::fclose(file);
    }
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
