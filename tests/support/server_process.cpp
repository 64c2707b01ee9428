// Servers beside a test, and local TCP ports.
#include "support/server_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace support {

using namespace std::chrono_literals;

// A close-on-exec pipe tells whether the exec worked: on success it closes unwritten and the
// parent reads 0 bytes, on failure the child sends its errno first. So this returns only once the
// program runs or has failed. A server still held from before is stopped first.
std::string ServerProcess::start(const std::vector<std::string>& argv, const std::string& output) {
    stop();
    // Built before the fork, since allocating memory is not async-signal-safe and so has no place
    // in the child.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string out = output.empty() ? "/dev/null" : output;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::strerror(errno);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::strerror(errno);
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then no death signal would come;
        // a changed parent shows that.
        if (::getppid() != parent) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0) ::dup2(in, 0);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execvp(args[0], args.data());
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    // The parent's own write end had to be closed first, or the read below would wait on after a
    // successful exec.
    int err = 0;
    const bool failed = ::read(report[0], &err, sizeof err) == ssize_t(sizeof err);
    ::close(report[0]);
    if (failed) {
        ::waitpid(pid, nullptr, 0);
        return argv[0] + ": " + std::strerror(err);
    }
    pid_ = pid;
    return {};
}

void ServerProcess::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

// Looks at least once, even with a limit of 0. Reaping sets pid_ to -1, so that signal() and
// stop() cannot hit a later process with the same number.
bool ServerProcess::wait_until_ended(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return true;
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

void ServerProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_until_ended(5000ms)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

bool wait_until_listening(std::uint16_t port, std::chrono::milliseconds limit) {
    // For port 8080 the text looked for is 0100007F:1F90 00000000:0000 0A.
    char wanted[32];
    // 127.0.0.1 as /proc/net/tcp writes it, and the listening state (0A).
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X 00000000:0000 0A", unsigned(port));
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        std::ifstream table("/proc/net/tcp");
        std::stringstream text;
        text << table.rdbuf();
        if (text.str().find(wanted) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::uint16_t unused_tcp_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    std::uint16_t port = 0;
    // With sin_port left at 0, bind has the kernel pick a free port and getsockname tells which.
    // The result stays 0 when either call fails.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

}  // namespace support
