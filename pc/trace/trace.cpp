// The run's trace file.
#include "pc/trace/trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace pc {

Trace::~Trace() { close(); }

bool Trace::open(const std::string& path, std::string* error) {
    close();
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    // Traces of long runs hold millions of lines: write them in large blocks.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return true;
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
}

void Trace::flush() {
    if (file_) std::fflush(file_);
}

void Trace::close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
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
