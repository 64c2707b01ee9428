// Raw terminal input and its restoring on every way out.
#include "pc/console/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/base/write_all.h"
#include "pc/clock/job_stops.h"
#include "pc/end/end_signals.h"

namespace pc {
namespace {

// Everything here is read by signal handlers, hence lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);

termios g_saved{};                      // written once, before any handler can read it
std::atomic<bool> g_have_saved{false};  // g_saved holds settings to go back to
std::atomic<bool> g_out_tty{false};
std::atomic<bool> g_active{false};     // our raw mode is in force
std::atomic<bool> g_suspended{false};  // given back by suspend(), to be taken again
bool g_started = false;

constexpr char kOutputReset[] = "\033[0m\033[?25h";

// The picture's alternate screen: asked for while graphics is shown, and
// there while the terminal is ours too.
std::atomic<bool> g_picture_wanted{false};
std::atomic<bool> g_picture_shown{false};
std::atomic<void (*)()> g_picture_retaken{nullptr};
constexpr char kPictureEnter[] = "\033[?1049h\033[?25l";
constexpr char kPictureLeave[] = "\033[0m\033[?1049l\033[?25h";

void write_text(const char* text, std::size_t size) {
    if (g_out_tty.load()) write_all(STDOUT_FILENO, text, size);
}

void leave_picture() {
    if (g_picture_shown.exchange(false)) write_text(kPictureLeave, sizeof kPictureLeave - 1);
}

void enter_picture() {
    if (!g_active.load() || !g_picture_wanted.load() || g_picture_shown.exchange(true)) return;
    write_text(kPictureEnter, sizeof kPictureEnter - 1);
    if (auto retaken = g_picture_retaken.load()) retaken();
}

// Async-signal-safe; only the first caller after taking the terminal acts.
void give_back() {
    if (!g_active.exchange(false)) return;
    if (g_have_saved.load()) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    leave_picture();
    write_text(kOutputReset, sizeof kOutputReset - 1);
}

// The end signals and Ctrl-Z with fg, blocked around a change that their
// handlers must see whole.
sigset_t terminal_signals() {
    sigset_t set = end_signal_set();
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

void take() {
    // With the end signals blocked, a handler sees either the old settings
    // and nothing to restore, or the raw ones and the duty to restore them.
    sigset_t block = end_signal_set(), old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    g_active.store(true);
    if (g_have_saved.load()) {
        termios raw = g_saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
        raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    enter_picture();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void install(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = end_signal_set();  // as the end signals' own handlers
    action.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR so the end is seen
    sigaction(sig, &action, nullptr);
}

void give_back_at_exit() { give_back(); }

// Ctrl-Z: the shell gets its terminal back while the program is stopped,
// and the program takes it again when it continues.
std::atomic<bool> g_stopped_active{false};

void on_stop(int) {
    const int saved_errno = errno;
    g_stopped_active.store(g_active.load());
    give_back();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
    raise(SIGTSTP);  // blocked until this handler returns, then it stops the process
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    note_continued();  // the lines' clocks forgive the stop whole
    install(SIGTSTP, on_stop);
    if (g_stopped_active.exchange(false)) take();
    errno = saved_errno;
}

}  // namespace

void enter_picture_screen(void (*retaken)()) {
    sigset_t block = terminal_signals(), old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    g_picture_retaken.store(retaken);
    g_picture_wanted.store(true);
    // Drawn from scratch by the caller: no call back for this first entry.
    if (g_active.load() && !g_picture_shown.exchange(true))
        write_text(kPictureEnter, sizeof kPictureEnter - 1);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void leave_picture_screen() {
    sigset_t block = terminal_signals(), old;
    pthread_sigmask(SIG_BLOCK, &block, &old);
    g_picture_wanted.store(false);
    leave_picture();
    g_picture_retaken.store(nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool picture_screen_shown() { return g_picture_shown.load(); }

void Terminal::start() {
    in_tty_ = isatty(STDIN_FILENO) == 1;
    out_tty_ = isatty(STDOUT_FILENO) == 1;
    if (g_started) return;
    g_started = true;

    g_out_tty.store(out_tty_);
    if (in_tty_ && tcgetattr(STDIN_FILENO, &g_saved) == 0) g_have_saved.store(true);
    // The end signals and the faults give the terminal back on their way out.
    handle_end_signals(give_back);
    install(SIGTSTP, on_stop);
    install(SIGCONT, on_continue);
    std::atexit(give_back_at_exit);
    take();
}

void Terminal::restore() {
    g_suspended.store(false);
    give_back();
}

void Terminal::suspend() {
    if (!g_active.load()) return;
    give_back();
    g_suspended.store(true);
}

void Terminal::resume() {
    if (!g_suspended.exchange(false)) return;
    take();
}

bool Terminal::read_keys(Nanos now, std::vector<std::uint8_t>& out) {
    // poll then read on a descriptor that stays blocking: O_NONBLOCK would be
    // shared with every process on the same terminal and outlive us.
    // A bounded number of reads, so an endless pipe cannot hold the caller.
    std::uint8_t buffer[512];
    for (int round = 0; round < 8 && !eof_; ++round) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (p.revents & POLLNVAL) {
            eof_ = true;
            break;
        }
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) decoder_.feed(buffer[i], now, out);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        eof_ = true;  // end of file, or a terminal that hung up (EIO)
    }
    if (eof_)
        decoder_.finish(out);
    else
        decoder_.flush(now, out);
    return !eof_;
}

void Terminal::write_control(const char* text) const {
    if (out_tty_) write_all(STDOUT_FILENO, text, std::strlen(text));
}

void Terminal::clear_screen() { write_control("\033[2J\033[H"); }
void Terminal::full_window() { write_control("\033[r\033[H"); }
void Terminal::normal_attribute() { write_control("\033[0m"); }

}  // namespace pc
