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
// A run of identical accesses is written by the time it has lasted this
// long: whoever follows the file sees a long poll as it goes on.
constexpr Nanos kLongestRun = kSecond;

long long whole_us(Nanos t) { return static_cast<long long>(t / kMicro); }
long long thousandths(Nanos t) { return static_cast<long long>(t % kMicro); }
const char* access_name(Trace::Access kind) { return kind == Trace::Access::in ? "in" : "out"; }

// The lines every port access and every character write are formatted by
// hand, as printf would: at a million characters a second the trace has
// about a microsecond a character, and two printf calls a line took most of
// it, so a traced program fell behind a fast line.
constexpr char kHex[] = "0123456789ABCDEF";

// The decimal digits of `v`, written backwards ending at `end`; the first.
char* decimal_before(char* end, unsigned long long v) {
    do {
        *--end = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

}  // namespace

Trace::~Trace() { close(); }

Status Trace::write_to(int fd, TraceForm form) {
    close();
    failure_.clear();
    fd_ = fd;
    form_ = form;
    run_ = {};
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
    event_at(t, now(), format, args);
}

// Stamped with the reading that starts the trace's own time: a clock read
// less for each line, at a million characters a second a good part of the
// trace's cost.
void Trace::event_now_v(const char* format, va_list args) {
    if (fd_ < 0) return;
    const Nanos start = now();
    event_at(clock_ ? start : 0, start, format, args);
}

void Trace::event_at(Nanos t, Nanos start, const char* format, va_list args) {
    end_run();
    append_time(t);
    va_list copy;
    va_copy(copy, args);
    append_v(format, copy);
    va_end(copy);
    end_line();
    own_time_ += now() - start;
}

void Trace::access(Nanos t, Access kind, std::uint16_t address, std::uint8_t value) {
    if (fd_ < 0) return;
    access_at(t, kNever, kind, address, value);
}

void Trace::access(Access kind, std::uint16_t address, std::uint8_t value) {
    if (fd_ < 0) return;
    const Nanos start = now();
    access_at(clock_ ? start : 0, start, kind, address, value);
}

void Trace::received(Nanos t, const char* port, std::uint8_t value, bool lost) {
    if (fd_ < 0) return;
    const Nanos start = now();
    end_run();
    append_time(t);
    char text[32];
    char* p = text;
    *p++ = 'r';
    *p++ = 'x';
    *p++ = ' ';
    for (; *port != '\0' && p < text + 16; ++port) *p++ = *port;
    *p++ = ' ';
    *p++ = '0';
    *p++ = 'x';
    *p++ = kHex[value >> 4];
    *p++ = kHex[value & 0xF];
    for (const char* more = lost ? " lost" : ""; *more != '\0'; ++more) *p++ = *more;
    append_text(text, std::size_t(p - text));
    end_line();
    own_time_ += now() - start;
}

// `start`: the reading the trace's own time starts from (kNever: none yet).
void Trace::access_at(Nanos t, Nanos start, Access kind, std::uint16_t address,
                      std::uint8_t value) {
    if (run_.count != 0 && run_.kind == kind && run_.address == address && run_.value == value &&
        t - run_.first < kLongestRun) {
        run_.last = t;
        ++run_.count;
        return;
    }
    if (start == kNever) start = now();
    end_run();
    if (form_ == TraceForm::compact) {
        run_ = {kind, address, value, 1, t, t};
    } else {
        access_line(t, kind, address, value);
    }
    own_time_ += now() - start;
}

// Two accesses take about the room of one folded line: written out, they
// keep both times.
void Trace::end_run() {
    if (run_.count == 0) return;
    const Run r = run_;
    run_.count = 0;
    if (r.count <= 2) {
        access_line(r.first, r.kind, r.address, r.value);
        if (r.count == 2) access_line(r.last, r.kind, r.address, r.value);
        return;
    }
    append_time(r.first);
    append("%s 0x%03X 0x%02X x%llu to %lld.%03lld", access_name(r.kind), r.address, r.value,
           static_cast<unsigned long long>(r.count), whole_us(r.last), thousandths(r.last));
    end_line();
}

// "in 0x3FD 0x60": the address in three hex digits at least, the value in two.
void Trace::access_line(Nanos t, Access kind, std::uint16_t address, std::uint8_t value) {
    append_time(t);
    char text[16];
    char* p = text;
    for (const char* name = access_name(kind); *name != '\0'; ++name) *p++ = *name;
    *p++ = ' ';
    *p++ = '0';
    *p++ = 'x';
    if (address > 0xFFF) *p++ = kHex[address >> 12];
    *p++ = kHex[(address >> 8) & 0xF];
    *p++ = kHex[(address >> 4) & 0xF];
    *p++ = kHex[address & 0xF];
    *p++ = ' ';
    *p++ = '0';
    *p++ = 'x';
    *p++ = kHex[value >> 4];
    *p++ = kHex[value & 0xF];
    append_text(text, std::size_t(p - text));
    end_line();
}

// "1041.667 ": whole microseconds, a point, three digits of nanoseconds.
void Trace::append_time(Nanos t) {
    if (t < 0) {
        append("%lld.%03lld ", whole_us(t), thousandths(t));
        return;
    }
    char text[32];
    char* const end = text + sizeof text;
    char* p = end;
    *--p = ' ';
    const auto ns = static_cast<unsigned>(t % kMicro);
    *--p = char('0' + ns % 10);
    *--p = char('0' + ns / 10 % 10);
    *--p = char('0' + ns / 100);
    *--p = '.';
    p = decimal_before(p, static_cast<unsigned long long>(t / kMicro));
    append_text(p, std::size_t(end - p));
}

void Trace::append_text(const char* text, std::size_t size) {
    buffer_.insert(buffer_.end(), text, text + size);
}

void Trace::end_line() {
    buffer_.push_back('\n');
    if (buffer_.size() >= kBlock) write_out();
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
    if (!write_output(fd_, buffer_.data(), buffer_.size())) stop(errno);
    buffer_.clear();
}

void Trace::flush() { write_out(); }

void Trace::close() {
    if (fd_ < 0) return;
    end_run();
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
