// Runs a program under test with its own pipes, environment and time limit.
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

extern char** environ;

namespace support {
namespace {

// Owns one descriptor and closes it on destruction; -1 means none. A move leaves the source at -1,
// so a descriptor is closed once. A negative number from a failed call makes an empty Fd.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

std::optional<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec: the child gets only the ends it is given as 0, 1 and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The result is the test's own environment without the names that changes mention, followed by
// what the changes set. With A=1 inherited and the changes A=2, then A removed, A is left out: the
// first loop drops the inherited entry, and the second counts only the last change.
std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
    auto changed = [&](std::string_view name) {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const EnvChange& c) { return c.name == name; });
    };
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        if (!changed(entry.substr(0, entry.find('=')))) env.emplace_back(entry);
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const EnvChange& c = changes[i];
        // The last change to a name is the one that counts.
        const bool later = std::any_of(changes.begin() + std::ptrdiff_t(i) + 1, changes.end(),
                                       [&](const EnvChange& d) { return d.name == c.name; });
        if (!later && c.value) env.push_back(c.name + "=" + *c.value);
    }
    return env;
}

// The list points into the strings' own buffers and ends with the null that exec expects, so
// `strings` must stay alive and unchanged while the list is in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (auto& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// Reads what is there; closes the descriptor at end of file or on error.
void read_some(Fd& fd, std::string& into) {
    char buffer[65536];
    ssize_t n;
    do {
        n = ::read(fd.get(), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    // Zero bytes is end of file. Closing here takes the descriptor out of the run loop's poll set,
    // where a hung-up pipe would otherwise wake every poll at once.
    if (n > 0) {
        into.append(buffer, std::size_t(n));
    } else {
        fd.reset();
    }
}

// Takes everything already written to a pipe, without waiting for more:
// the program has ended, and anything it left running may hold the pipe
// open for ever.
void drain(Fd& fd, std::string& into) {
    while (fd.open()) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        read_some(fd, into);
    }
}

// Blocks SIGPIPE while the runner writes the program's input, so that a
// program that stops reading gives EPIPE here rather than ending the test.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &saved_);
        was_blocked_ = sigismember(&saved_, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        // A failed write leaves SIGPIPE pending on this thread, and unblocking would deliver it.
        // It is therefore taken off first, with a zero timeout so that nothing waits. When SIGPIPE
        // was blocked before, a pending one may be the caller's and stays.
        if (!was_blocked_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t pipe_only;
                sigemptyset(&pipe_only);
                sigaddset(&pipe_only, SIGPIPE);
                const timespec now{0, 0};
                sigtimedwait(&pipe_only, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t saved_{};
    bool was_blocked_ = false;
};

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

// The processor time process `pid` has had, its threads together, as
// /proc shows it (fields 14 and 15 of its stat, after the name in
// parentheses, which may hold spaces); 0 when it cannot be read.
std::chrono::milliseconds cpu_time_of(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return {};
    const std::string_view stat(buffer, std::size_t(n));
    // The name itself may hold a parenthesis, so the last one is taken: in "12 (a) b) S 1" the
    // fields go on from S.
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return {};
    std::istringstream fields{std::string(stat.substr(close + 1))};
    std::string field;
    unsigned long long user = 0, system = 0;
    // After the name: state (3) ... utime (14), stime (15).
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    if (!(fields >> user >> system)) return {};
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // Both counts are in clock ticks: at 100 a second, 250 + 50 ticks give 300 * 1000 / 100 = 3000
    // ms.
    return std::chrono::milliseconds((user + system) * 1000 / (ticks > 0 ? ticks : 100));
}

void wait_for(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string RunResult::describe() const {
    if (!started) return "not started: " + start_error;
    std::string text;
    // A run past its processor time limit has timed_out set as well, so this case must come first
    // or it would read as a plain time-out.
    if (past_cpu_limit)
        text = "past its processor time limit, process group killed; ";
    else if (timed_out)
        text = "timed out, process group killed; ";
    if (exited) return text + "exit " + std::to_string(exit_code);
    if (signal != 0) {
        return text + "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    }
    return text + "end unknown";
}

// Spawns the program on pipes, then serves its output, error output and input from one poll loop,
// since handling them in turn could leave both sides waiting on a full pipe. The loop ends when
// the program is reaped, by itself or after a kill; what the pipes still hold is drained after
// that.
RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    if (argv.empty()) {
        result.start_error = "no program given";
        return result;
    }
    auto out_pipe = make_pipe();
    auto err_pipe = make_pipe();
    std::optional<Pipe> in_pipe;
    if (options.input) in_pipe = make_pipe();
    if (!out_pipe || !err_pipe || (options.input && !in_pipe)) {
        result.start_error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }

    SpawnSetup setup;
    if (in_pipe) {
        posix_spawn_file_actions_adddup2(&setup.actions, in_pipe->read_end.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write_end.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write_end.get(), 2);
    // The change of directory happens in the child before the exec, so a relative argv[0] with a
    // slash in it is looked up from working_dir.
    if (!options.working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());
    }
    // Its own process group, plain signal handling, whatever the test does.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals and the blocked mask pass through exec. Without these resets the program
    // would inherit what the test ignores, and the SIGPIPE block that is set below before the
    // spawn.
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    // Group 0 means a new group numbered by the child's own pid, which is what lets kill(-pid)
    // reach the whole group.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(options.env);
    auto arg_list = pointers(args);
    auto env_list = pointers(env);

    SigpipeBlock sigpipe_blocked;
    pid_t pid = -1;
    const bool search_path = argv[0].find('/') == std::string::npos;
    const int spawned = search_path ? posix_spawnp(&pid, argv[0].c_str(), &setup.actions,
                                                   &setup.attr, arg_list.data(), env_list.data())
                                    : posix_spawn(&pid, argv[0].c_str(), &setup.actions,
                                                  &setup.attr, arg_list.data(), env_list.data());
    if (spawned != 0) {
        result.start_error = argv[0] + ": " + std::strerror(spawned);
        if (!options.working_dir.empty()) result.start_error += " (in " + options.working_dir + ")";
        return result;
    }
    result.started = true;
    if (options.started) options.started(pid);
    // The runner's copies of the write ends must go: while one is open, the reads below never see
    // end of file.
    out_pipe->write_end.reset();
    err_pipe->write_end.reset();
    Fd out = std::move(out_pipe->read_end);
    Fd err = std::move(err_pipe->read_end);
    Fd in;
    std::string_view pending_input;
    // The input end is made non-blocking because poll only promises room for some bytes. A
    // blocking write of a long text could stall here, with the program's output unread and the
    // limits unchecked. Empty text closes the end at once, which the program sees as end of file.
    if (in_pipe) {
        in_pipe->read_end.reset();
        in = std::move(in_pipe->write_end);
        ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
        pending_input = *options.input;
        if (pending_input.empty()) in.reset();
    }

    // Readable once the program has ended, so that its end wakes the wait at
    // once even when it closed its pipes earlier. Without it, the wait looks
    // every few milliseconds.
    Fd ended(int(::syscall(SYS_pidfd_open, pid, 0)));

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int status = 0;
    for (;;) {
        // Asked before the limits, so that a program that has ended by now is not counted as timed
        // out.
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        const auto now = std::chrono::steady_clock::now();
        if (options.cpu_limit && cpu_time_of(pid) > *options.cpu_limit)
            result.past_cpu_limit = true;
        if (now >= deadline || result.past_cpu_limit) {
            // The program has not been reaped yet, so its number cannot have passed to another
            // process and the group kill hits the right one.
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            wait_for(pid, status);
            break;
        }
        pollfd fds[4];
        nfds_t count = 0;
        if (ended.open()) fds[count++] = {ended.get(), POLLIN, 0};
        if (out.open()) fds[count++] = {out.get(), POLLIN, 0};
        if (err.open()) fds[count++] = {err.get(), POLLIN, 0};
        if (in.open()) fds[count++] = {in.get(), POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The cast drops part milliseconds, so 1 is added: with 0.4 ms left the wait is 1 ms, not
        // a busy 0. The upper bound brings the loop back to the processor time check about once a
        // second, or every 5 ms to look for the end when there is no pidfd.
        const int wait_ms =
            int(std::clamp<long long>(left.count() + 1, 1, ended.open() ? 1000 : 5));
        if (::poll(fds, count, wait_ms) < 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
            // Hang-up and error count as events too: the read or write that follows meets the end
            // or the error and closes the descriptor. `ended` matches no branch, as it only wakes
            // the loop for waitpid.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == out.get()) {
                read_some(out, result.out);
            } else if (fds[i].fd == err.get()) {
                read_some(err, result.err);
            } else if (fds[i].fd == in.get()) {
                const ssize_t n = ::write(in.get(), pending_input.data(), pending_input.size());
                if (n > 0) pending_input.remove_prefix(std::size_t(n));
                // EAGAIN and EINTR are tried again on a later turn; another error, such as EPIPE
                // from a program that stopped reading, ends the input without failing the run.
                const bool gone = n < 0 && errno != EAGAIN && errno != EINTR;
                if (gone || pending_input.empty()) in.reset();
            }
        }
    }
    drain(out, result.out);
    drain(err, result.err);

    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace support
