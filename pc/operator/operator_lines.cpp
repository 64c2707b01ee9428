// Operator lines on stderr, each at the start of a line.
#include "pc/operator/operator_lines.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "pc/base/write_all.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

// The status line on stderr, and the lock that keeps it and the lines said
// apart. Built on first use, as also_told(), and never destroyed: the way out
// (an exit handler) still says lines and clears the status line after the
// statics made since it was set up are gone.
struct StatusLine {
    std::mutex mutex;
    std::string text;  // shown now; empty: none
};
StatusLine& status() {
    static StatusLine* line = new StatusLine;
    return *line;
}
// "\r", the text and the rest of the line erased.
void write_status(const std::string& text) {
    const std::string out = "\r" + text + "\x1b[K";
    write_all(STDERR_FILENO, out.data(), out.size());
}

// Whether the last character that went out on stdout ended a line.
std::atomic<bool> g_line_start{true};
// Who else is told what the program wrote. Built on first use: the machine
// may be set up before this file's globals are.
std::function<void(std::string_view)>& also_told() {
    static std::function<void(std::string_view)> also;
    return also;
}

// Told once of a write to stdout that failed.
std::function<void(int)>& failure_told() {
    static std::function<void(int)> failed;
    return failed;
}

bool g_stdout_closed = false;  // held by /dev/null (hold_closed_stdout)

ssize_t write_stdout(void*, const char* data, std::size_t size) {
    if (size == 0) return 0;
    const bool ok = !g_stdout_closed && write_all(STDOUT_FILENO, data, size);
    if (g_stdout_closed) errno = EBADF;
    if (!ok && errno != EPIPE) {
        if (auto failed = std::exchange(failure_told(), {})) failed(errno);
    }
    g_line_start.store(data[size - 1] == '\n', std::memory_order_relaxed);
    // Written by the program, so it counts whether or not the terminal took it.
    if (auto& also = also_told()) also(std::string_view(data, size));
    return ok ? ssize_t(size) : -1;
}

// stdout and stderr end up in the same place: a break on one shows on the other.
bool same_destination() {
    struct stat out {
    }, err{};
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino && out.st_rdev == err.st_rdev;
}

}  // namespace

bool follow_stdout(std::function<void(std::string_view)> also,
                   std::function<void(int error)> failed) {
    std::fflush(stdout);
    also_told() = std::move(also);
    failure_told() = std::move(failed);
    static cookie_io_functions_t io{nullptr, write_stdout, nullptr, nullptr};
    std::FILE* ours = fopencookie(nullptr, "w", io);
    if (ours) stdout = ours;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return ours != nullptr;
}

bool hold_closed_stdout() {
    if (::fcntl(STDOUT_FILENO, F_GETFD) >= 0 || errno != EBADF) return false;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0 && null != STDOUT_FILENO) {
        ::dup3(null, STDOUT_FILENO, O_CLOEXEC);
        ::close(null);
    }
    g_stdout_closed = true;
    return true;
}

void note_screen_cleared() {
    if (isatty(STDOUT_FILENO)) g_line_start.store(true, std::memory_order_relaxed);
}

void say(const std::string& text) {
    std::string out;
    if (!g_line_start.load(std::memory_order_relaxed) && same_destination()) out = "\n";
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        out += "pc: " + terminal_safe(std::string_view(text).substr(from, end - from)) + "\n";
        from = end + 1;
    }
    StatusLine& line = status();
    std::lock_guard lock(line.mutex);
    if (!line.text.empty()) out = "\r\x1b[K" + out + "\r" + line.text + "\x1b[K";
    write_all(STDERR_FILENO, out.data(), out.size());
    if (same_destination()) g_line_start.store(true, std::memory_order_relaxed);
}

void show_status_line(const std::string& text) {
    std::string shown = terminal_safe(text);
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
        shown.size() >= size.ws_col)
        shown.resize(size.ws_col - 1);  // a line that wraps could not be written over
    StatusLine& line = status();
    std::lock_guard lock(line.mutex);
    // Not over a line the program left unfinished on the same terminal.
    if (line.text.empty() && !g_line_start.load(std::memory_order_relaxed) && same_destination()) {
        write_all(STDERR_FILENO, "\n", 1);
        g_line_start.store(true, std::memory_order_relaxed);
    }
    line.text = shown;
    write_status(line.text);
}

void clear_status_line() {
    StatusLine& line = status();
    std::lock_guard lock(line.mutex);
    if (line.text.empty()) return;
    line.text.clear();
    write_status("");
}

std::string moment(const Clock& clock, Nanos at) {
    char run[48];
    std::snprintf(run, sizeof run, "%.3f s into the run", double(at) / double(kSecond));
    const std::string wall = wall_time(clock, at);
    return wall.empty() ? run : wall + ", " + run;
}

std::string wall_time(const Clock& clock, Nanos at) {
    if (clock.is_virtual()) return "";
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    // The wall time of `at`: now, less the machine time since then.
    const Nanos since = clock.now() - at;
    time_t seconds = wall.tv_sec - time_t(since / kSecond);
    if (wall.tv_nsec < since % kSecond) --seconds;
    tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace pc
