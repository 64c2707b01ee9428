// The run's transcript.
#include "pc/trace/transcript.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/base/write_all.h"
#include "pc/trace/trace.h"

namespace pc {

Transcript::~Transcript() { close(); }

Status Transcript::open(const std::string& path, const Clock& clock) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail(path + ": " + std::strerror(errno));
    path_ = path;
    clock_ = &clock;
    return {};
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
    if (!enabled() || line_.size() == recorded_) return;
    record(std::string(line_recorded_ ? "console+ " : "console ") +
           Trace::quote(std::string_view(line_).substr(recorded_)));
    recorded_ = line_.size();
    line_recorded_ = true;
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
    ::close(fd_);
    fd_ = -1;
}

void Transcript::record(const std::string& item) {
    const Nanos t = clock_->now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", static_cast<long long>(t / kSecond),
                  static_cast<long long>(t % kSecond / kMicro));
    const std::string line = stamp + item + "\n";
    if (!write_all(fd_, line.data(), line.size())) {
        const std::string why =
            "pc: PC_TRANSCRIPT: " + path_ + ": " + std::strerror(errno) + "; transcript stopped\n";
        write_all(STDERR_FILENO, why.data(), why.size());
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace pc
