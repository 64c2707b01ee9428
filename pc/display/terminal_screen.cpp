// The terminal back end: one thread writes the picture's changed cells,
// woken by the kit, by a resize and by the terminal taken back after fg.
#include "pc/display/terminal_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pc/base/write_all.h"
#include "pc/console/terminal.h"
#include "pc/display/terminal_cells.h"
#include "pc/video/graphics_kit.h"
#include "pc/video/picture_changes.h"

namespace pc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFrameGap = std::chrono::milliseconds(34);

// Read by the signal handlers, hence lock-free atomics.
std::atomic<int> g_wake_fd{-1};      // the write end of the open screen's wake pipe
std::atomic<bool> g_resized{false};  // SIGWINCH came
std::atomic<bool> g_retaken{false};  // the terminal was taken back (fg): draw anew

void wake() {
    const int fd = g_wake_fd.load();
    if (fd < 0) return;
    const char byte = 1;
    // A full pipe has a wake-up waiting already.
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
}

void on_resize(int) {
    const int saved_errno = errno;
    g_resized.store(true);
    wake();
    errno = saved_errno;
}

void on_retaken() {
    g_retaken.store(true);
    wake();
}

// The terminal's size, or nothing when it does not say.
std::optional<std::pair<int, int>> terminal_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return std::nullopt;
    return std::pair<int, int>(size.ws_col, size.ws_row);
}

std::string too_small(int cols, int lines) {
    return "the terminal is " + std::to_string(cols) + " x " + std::to_string(lines) +
           ", too small for the picture (at least " + std::to_string(kLeastCols) + " x " +
           std::to_string(kLeastLines) + ")";
}

// Printable ASCII only on the status line: anything else could act on the terminal.
std::string printable(std::string text, std::size_t width) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    if (text.size() > width) text.resize(width);
    return text;
}

class TerminalScreen final : public Display {
public:
    TerminalScreen(const GraphicsKit& kit, WindowHooks hooks)
        : kit_(kit),
          hooks_(std::move(hooks)),
          colours_(colours_from_env(std::getenv("COLORTERM"))),
          writer_(colours_) {}
    ~TerminalScreen() override { close(); }
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    Status open() override;
    void close() override;
    PresentStats present_stats() const override {
        std::lock_guard lock(stats_mutex_);
        return stats_;
    }

private:
    // On the screen's thread.
    void run();
    void refit();
    void note_changes(const RowSet& rows, bool all);
    void write_pending(std::string& out);
    bool pending() const;
    void status_line(std::string& out);

    const GraphicsKit& kit_;
    WindowHooks hooks_;
    TerminalColours colours_;
    mutable std::mutex stats_mutex_;
    PresentStats stats_;  // under stats_mutex_
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int wake_read_ = -1;
    int wake_write_ = -1;
    struct sigaction old_winch_ {};

    // The thread's.
    std::unique_ptr<PictureCopy> copy_;  // the kit's picture as last copied
    CellWriter writer_;
    CellLayout layout_;
    bool fits_ = false;                         // the terminal is big enough
    std::vector<Cell> shown_;                   // picture lines x cols
    std::vector<std::pair<int, int>> pending_;  // per line, the columns [lo, hi) to look at
    int resume_line_ = 0;                       // where the last frame ran out of bytes
    std::optional<std::array<std::uint8_t, 16>> palette_;
    std::string status_;
};

Status TerminalScreen::open() {
    if (thread_.joinable()) return {};
    if (isatty(STDOUT_FILENO) != 1) return fail("standard output is not a terminal");
    const auto size = terminal_size();
    if (!size) return fail("the terminal does not say its size");
    if (!big_enough(size->first, size->second)) return fail(too_small(size->first, size->second));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::string("cannot make the screen's wake-up pipe: ") + std::strerror(errno));
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    g_wake_fd.store(wake_write_);
    g_resized.store(false);
    g_retaken.store(false);
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &old_winch_);
    enter_picture_screen(on_retaken);
    stop_.store(false);
    copy_ = std::make_unique<PictureCopy>();
    {
        std::lock_guard lock(stats_mutex_);
        stats_.refresh_hz = 1000.0 / double(kFrameGap.count());
    }
    try {
        // Every signal goes to the program's own thread: a handler there
        // never finds this one halfway through an escape sequence of its
        // own, nor cuts a write short.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        thread_ = std::thread(&TerminalScreen::run, this);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    } catch (const std::system_error& e) {
        close();
        return fail(std::string("cannot start the screen's thread: ") + e.what());
    }
    kit_.set_change_listener([] { wake(); });
    return {};
}

void TerminalScreen::close() {
    if (wake_write_ < 0) return;
    kit_.set_change_listener({});
    stop_.store(true);
    wake();
    if (thread_.joinable()) thread_.join();
    leave_picture_screen();
    sigaction(SIGWINCH, &old_winch_, nullptr);
    g_wake_fd.store(-1);
    ::close(wake_read_);
    ::close(wake_write_);
    wake_read_ = wake_write_ = -1;
}

void TerminalScreen::refit() {
    const auto size = terminal_size();
    const int cols = size ? size->first : layout_.cols;
    const int lines = size ? size->second : layout_.lines;
    fits_ = big_enough(cols, lines);
    layout_ = lay_out(cols, lines);
    const std::size_t cells = std::size_t(cols) * std::size_t(std::max(0, lines - 1));
    // Cleared to black: what each cell shows after the clear below.
    shown_.assign(cells, Cell{});
    pending_.assign(std::size_t(std::max(0, lines - 1)), {0, 0});
    resume_line_ = 0;
    std::string out;
    writer_.forget();
    writer_.colours(out, 0, 0);
    out += "\033[2J";
    if (!fits_) {
        writer_.reset(out);
        out += "\033[H" + printable(too_small(cols, lines), std::size_t(cols));
    }
    writer_.forget();
    status_.clear();
    if (fits_) {
        note_changes({}, true);
        status_line(out);
    }
    write_all(STDOUT_FILENO, out.data(), out.size());
}

void TerminalScreen::note_changes(const RowSet& rows, bool all) {
    const PictureRect& fit = layout_.dots;
    const int lines = int(pending_.size());
    for (int line = 0; line < lines; ++line) {
        int lo = 0;
        int hi = layout_.cols;
        if (!all) {
            // The picture columns changed in the rows this line shows.
            int first = kScreenWidth;
            int last = 0;
            for (int j = 0; j < 4; ++j) {
                const int dy = 4 * line + j - fit.y;
                if (dy < 0 || dy >= fit.h) continue;
                const auto y = std::size_t(layout_.dot_y[std::size_t(dy)]);
                if (!rows.test(y)) continue;
                first = std::min(first, int(copy_->cols()[y].lo));
                last = std::max(last, int(copy_->cols()[y].hi));
            }
            if (first >= last) continue;
            const auto dot = [&](int x) {
                return int(std::lower_bound(layout_.dot_x.begin(), layout_.dot_x.end(), x) -
                           layout_.dot_x.begin());
            };
            lo = (fit.x + dot(first)) / 2;
            hi = (fit.x + dot(last) + 1) / 2;
            if (lo >= hi) continue;
        }
        auto& span = pending_[std::size_t(line)];
        if (span.first >= span.second)
            span = {lo, hi};
        else
            span = {std::min(span.first, lo), std::max(span.second, hi)};
    }
}

bool TerminalScreen::pending() const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [](const auto& span) { return span.first < span.second; });
}

void TerminalScreen::write_pending(std::string& out) {
    // Each cell is worked out as it is reached, from the latest copy: a
    // frame that runs out of bytes works out no more than it writes.
    const Picture& picture = copy_->picture();
    std::uint32_t rgb[16];
    shown_colours(picture, colours_, rgb);
    const int lines = int(pending_.size());
    for (int n = 0; n < lines; ++n) {
        const int line = (resume_line_ + n) % lines;
        auto& span = pending_[std::size_t(line)];
        for (int col = span.first; col < span.second; ++col) {
            const std::size_t i = std::size_t(line) * std::size_t(layout_.cols) + std::size_t(col);
            const Cell want = cell_at(layout_, picture, rgb, col, line);
            if (want == shown_[i]) continue;
            if (out.size() >= kFrameBytes) {
                span.first = col;
                resume_line_ = line;
                return;
            }
            writer_.put(out, col, line, want);
            shown_[i] = want;
        }
        span = {0, 0};
    }
    resume_line_ = 0;
}

void TerminalScreen::status_line(std::string& out) {
    if (!fits_) return;
    const std::size_t width = std::size_t(layout_.cols - 1);
    std::string text =
        hooks_.status ? window_title(hooks_.status(), width) : std::string("graphics");
    text = printable(std::move(text), width);
    if (text == status_) return;
    status_ = text;
    writer_.reset(out);
    out += "\033[" + std::to_string(layout_.lines) + ";1H" + text + "\033[K";
    writer_.forget();
}

void TerminalScreen::run() {
    refit();
    // The generation drawn; none before the first frame after a refit.
    constexpr std::uint64_t kNone = ~std::uint64_t(0);
    std::uint64_t shown = kNone;
    Clock::time_point change_noticed{};  // {}: no change waiting
    Clock::time_point next_frame = Clock::now();
    Clock::time_point next_status = Clock::now() + hooks_.status_interval;
    std::string out;
    while (!stop_.load()) {
        char drain[64];
        while (read(wake_read_, drain, sizeof drain) > 0) {
        }
        // Stopped (Ctrl-Z), the normal screen is the shell's: a resize
        // then waits to be fitted until the picture is back.
        const bool on_screen = picture_screen_shown();
        if (on_screen) {
            const bool resized = g_resized.exchange(false);
            if (g_retaken.exchange(false) || resized) {
                refit();
                shown = kNone;
            }
        }
        Clock::time_point now = Clock::now();
        const std::uint64_t generation = kit_.generation();
        const bool changed = generation != shown;
        if (changed && shown != kNone && change_noticed == Clock::time_point{})
            change_noticed = now;
        out.clear();
        if (on_screen && fits_ && now >= next_frame && (changed || pending())) {
            kit_.copy_changes(*copy_);
            const RowSet& rows = copy_->rows();
            const bool all = !palette_ || *palette_ != copy_->picture().palette;
            palette_ = copy_->picture().palette;
            note_changes(rows, all);
            shown = generation;
            write_pending(out);
            next_frame = now + kFrameGap;
            if (!out.empty()) {
                std::lock_guard lock(stats_mutex_);
                ++stats_.frames;
                if (change_noticed != Clock::time_point{} && !pending()) {
                    const double ms =
                        std::chrono::duration<double, std::milli>(Clock::now() - change_noticed)
                            .count();
                    stats_.max_latency_ms = std::max(stats_.max_latency_ms, ms);
                    change_noticed = {};
                }
            }
        }
        if (on_screen && now >= next_status) {
            status_line(out);
            next_status = now + hooks_.status_interval;
        }
        if (!out.empty()) write_all(STDOUT_FILENO, out.data(), out.size());

        // Something to show: until its frame is allowed. Idle: until the
        // status is due, or the kit wakes us at its next change.
        Clock::time_point until = next_status;
        if (on_screen && fits_ && (changed || pending())) {
            until = std::min(until, next_frame);
        } else if (on_screen && fits_) {
            kit_.arm_change_notice();
            if (kit_.generation() != shown) continue;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        pollfd p{wake_read_, POLLIN, 0};
        if (wait.count() > 0) poll(&p, 1, int(wait.count()));
    }
    writer_.reset(out);
}

}  // namespace

std::unique_ptr<Display> make_terminal_screen(const GraphicsKit& kit, WindowHooks hooks) {
    return std::make_unique<TerminalScreen>(kit, std::move(hooks));
}

}  // namespace pc
