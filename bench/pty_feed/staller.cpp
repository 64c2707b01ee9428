/*
 * Stops a process at fixed intervals with SIGSTOP and lets it continue after a set time.
 * `g_stopped` carries the process id from the stalling loop to the signal handler, which sends
 * SIGCONT before its own process ends.
 */
#include "staller.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace pty_feed {
namespace {

std::atomic<pid_t> g_stopped{0};

void on_signal(int sig) {
    const pid_t p = g_stopped.load();
    if (p > 0) kill(p, SIGCONT);
    // With the default action back, the raised signal ends this process as that signal would,
    // instead of entering the handler again.
    signal(sig, SIG_DFL);
    raise(sig);
}

// The process id in `path`, waited for up to 2 s (the program writes it as
// it starts); 0 when none came.
pid_t read_pid(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
        if (std::FILE* f = std::fopen(path.c_str(), "r")) {
            long v = 0;
            const int got = std::fscanf(f, "%ld", &v);
            std::fclose(f);
            // To kill, 0 and negative ids mean groups of processes, so only ids above 1 pass. An
            // empty file is tried again after 20 ms.
            if (got == 1 && v > 1) return pid_t(v);
        }
        usleep(20'000);
    }
    return 0;
}

}  // namespace

void let_go_on_signals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, on_signal);
}

void Staller::run(const Options& o, Nanos start, EventLog& log) {
    pid_t pid = pid_t(o.stall_pid);
    for (Nanos at = start + o.stall_every_ms * kMilli; !done.load();
         at += o.stall_every_ms * kMilli) {
        sleep_until(at);
        // `done` may have been set during the sleep, and no new stop should begin then.
        if (done.load()) break;
        if (pid == 0 && !(pid = read_pid(o.stall_pid_file))) {
            problem = "no process id in " + o.stall_pid_file;
            return;
        }
        const Nanos t0 = mono();
        if (kill(pid, SIGSTOP) != 0) {
            problem = "cannot stop process " + std::to_string(pid) + ": " + std::strerror(errno);
            return;
        }
        g_stopped = pid;
        sleep_until(t0 + o.stall_ms * kMilli);
        kill(pid, SIGCONT);
        g_stopped = 0;
        const Nanos t1 = mono();
        stopped_ns += t1 - t0;
        ++stalls;
        log.line("stall %lld %.3f", (long long)t0, double(t1 - t0) / double(kMilli));
    }
}

}  // namespace pty_feed
