// The end signals' handlers and the end they ask for.
#include "pc/end/end_signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "pc/base/write_all.h"
#include "pc/end/exit_status.h"

namespace pc {

std::atomic<int> end_detail::pending{0};

namespace {

// Everything here is read by signal handlers, hence lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<void (*)()>::is_always_lock_free);

std::atomic<void (*)()> g_give_back{nullptr};
bool g_installed = false;

// The signals whose default action ends the process, other than the faults
// below: each ends the program cleanly with 128 + its number. Ctrl-\ and the
// resource limits too (their default would also dump core).
constexpr int kEndSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM,
                               SIGTERM, SIGUSR1, SIGUSR2, SIGSTKFLT, SIGVTALRM,
                               SIGPROF, SIGIO,   SIGPWR,  SIGXCPU,   SIGXFSZ};
// Faults: given back, then the process dies by the signal.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

template <typename F>
void for_each_end_signal(F f) {
    for (int sig : kEndSignals) f(sig);
    // The real-time signals the C library leaves to programs end it too.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

void give_back() {
    if (auto f = g_give_back.load()) f();
}

constexpr int kMostSuddenEndHooks = 6;
std::atomic<void (*)()> g_sudden_end[kMostSuddenEndHooks] = {};
std::atomic<int> g_dying_by{0};

// The process dies in this handler by `sig`: what must not be lost is saved first.
void sudden_end(int sig) {
    g_dying_by.store(sig);
    for (auto& hook : g_sudden_end)
        if (auto f = hook.exchange(nullptr)) f();
}

void on_end_signal(int sig) {
    const int saved_errno = errno;
    // A trace or transcript whose reader left: its writer says so, the run goes on.
    if (sig == SIGPIPE && in_output_write()) return;
    give_back();
    int none = 0;
    // A broken pipe repeats with every write on the way out: it asks for the
    // end once and never cuts that end short.
    if (!end_detail::pending.compare_exchange_strong(none, sig) && sig != SIGPIPE) {
        sudden_end(sig);
        _exit(exit_by_signal(sig));
    }
    errno = saved_errno;
}

void on_fatal_signal(int sig) {
    give_back();
    sudden_end(sig);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    // Blocked until this handler returns; a real fault also recurs then.
    raise(sig);
}

void install(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // An end signal waits until the handler of an earlier one has marked it
    // pending, so the second one always finds the mark and ends with its own status.
    action.sa_mask = end_signal_set();
    action.sa_flags = 0;  // no SA_RESTART: a blocking call returns EINTR so the end is seen
    sigaction(sig, &action, nullptr);
}

}  // namespace

sigset_t end_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for_each_end_signal([&set](int sig) { sigaddset(&set, sig); });
    return set;
}

void handle_end_signals(void (*give_back_fn)()) {
    if (g_installed) return;
    g_installed = true;
    g_give_back.store(give_back_fn);
    for_each_end_signal([](int sig) { install(sig, on_end_signal); });
    for (int sig : kFaultSignals) install(sig, on_fatal_signal);
}

sigset_t fault_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kFaultSignals) sigaddset(&set, sig);
    return set;
}

void on_sudden_end(void (*hook)()) {
    for (auto& slot : g_sudden_end)
        if (slot.load() == hook) return;
    for (auto& slot : g_sudden_end) {
        void (*none)() = nullptr;
        if (slot.compare_exchange_strong(none, hook)) return;
    }
}

int sudden_end_signal() { return g_dying_by.load(); }

void request_end(int sig) {
    int none = 0;
    end_detail::pending.compare_exchange_strong(none, sig);
}

}  // namespace pc
