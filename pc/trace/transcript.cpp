// The run's transcript.
#include "pc/trace/transcript.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "pc/base/write_all.h"
#include "pc/trace/trace.h"

namespace pc {

Transcript::~Transcript() { close(); }

void Transcript::write_to(int fd, const Clock& clock) {
    // Closing first puts the old console line's open rest into the old file, stamped by the old
    // clock, before either is replaced.
    close();
    failure_.clear();
    fd_ = fd;
    clock_ = &clock;
}

void Transcript::console(std::string_view text) {
    if (!enabled()) return;
    for (;;) {
        const auto end = text.find('\n');
        line_ += text.substr(0, end);
        if (end == std::string_view::npos) return;
        // The line ends: what was not recorded yet is.
        if (line_.size() > recorded_ || !line_recorded_) {
            record(std::string(line_recorded_ ? "console+ " : "console ") +
                   Trace::quote(std::string_view(line_).substr(recorded_)));
        }
        line_.clear();
        recorded_ = 0;
        line_recorded_ = false;
        text.remove_prefix(end + 1);
    }
}

void Transcript::settle() {
    // Waiting again with no new text, or with no open line, records nothing.
    if (!enabled() || line_.size() == recorded_) return;
    record(std::string(line_recorded_ ? "console+ " : "console ") +
           Trace::quote(std::string_view(line_).substr(recorded_)));
    recorded_ = line_.size();
    line_recorded_ = true;
}

void Transcript::key(std::uint8_t code) {
    if (!enabled()) return;
    record(code == 27 ? std::string("key esc") : "key " + std::to_string(code));
}

void Transcript::screen_text(int x, int y, int colour, std::string_view text) {
    if (!enabled()) return;
    char where[64];
    std::snprintf(where, sizeof where, "screen %d %d colour %d ", x, y, colour);
    record(where + Trace::quote(text));
}

void Transcript::close() {
    if (!enabled()) return;
    settle();
    if (!enabled()) return;  // stopped by a write that failed
    // Cleared before the close, so a second call, such as the destructor's, finds nothing to
    // close.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && failure_.empty()) failure_ = std::strerror(errno);
}

void Transcript::stop(int error) {
    // The first reason is kept; an error of 0 is reported as EIO, since an empty failure_ would
    // read as success.
    if (failure_.empty()) failure_ = std::strerror(error ? error : EIO);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Transcript::record(const std::string& item) {
    const Nanos t = clock_->now();
    char stamp[32];
    // The remainder is cut to whole microseconds, not rounded: 5200311999 ns is stamped 5.200311.
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", static_cast<long long>(t / kSecond),
                  static_cast<long long>(t % kSecond / kMicro));
    const std::string line = stamp + item + "\n";
    if (!write_output(fd_, line.data(), line.size())) stop(errno);
}

}  // namespace pc
