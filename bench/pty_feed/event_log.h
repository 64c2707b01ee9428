// The feeder's log of events (--log): one line each, written by the sending
// thread and the staller's alike. Without a path it keeps nothing.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace pty_feed {

class EventLog {
public:
    // Exits with 2 when the file cannot be made.
    explicit EventLog(const std::string& path) {
        if (path.empty()) return;
        f_ = std::fopen(path.c_str(), "w");
        if (!f_) {
            std::fprintf(stderr, "pty_feed: %s: %s\n", path.c_str(), std::strerror(errno));
            std::exit(2);
        }
    }
    ~EventLog() {
        if (f_) std::fclose(f_);
    }
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    template <class... A>
    void line(const char* format, A... args) {
        if (!f_) return;
        std::lock_guard lock(mutex_);
        std::fprintf(f_, format, args...);
        std::fputc('\n', f_);
    }

private:
    std::FILE* f_ = nullptr;
    std::mutex mutex_;
};

}  // namespace pty_feed
