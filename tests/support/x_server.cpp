// A private X server for tests, and screenshots of its windows.
#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "run_process.h"

namespace support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point end) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Ends a child: politely first, then for certain.
void end_child(pid_t pid, std::chrono::milliseconds grace) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    ::kill(pid, SIGTERM);
    const auto end = Clock::now() + grace;
    while (Clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(5ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

// Starts the X server with its display number going to `report_fd` (as
// descriptor `report_target`). The server must not outlive a test that
// crashes or is killed: it gets SIGTERM when the starting thread ends.
pid_t spawn_server(const std::vector<std::string>& argv, int report_fd, int report_target) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Child: only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    if (report_fd == report_target)
        ::fcntl(report_fd, F_SETFD, 0);
    else
        ::dup2(report_fd, report_target);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

}  // namespace

XServer::~XServer() { stop(); }

std::string XServer::start(int width, int height) {
    stop();
    // The server writes its display number to this descriptor once it
    // accepts clients, so no number is guessed and no sleep is needed.
    constexpr int kDisplayFd = 97;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -noreset: by default the server starts afresh each time its last
    // client leaves, and refuses a client that comes meanwhile; a test's
    // tools (xdotool, import) come and go while the program's window is
    // still connecting.
    pid_ = spawn_server({"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen", "0", screen,
                         "-nolisten", "tcp", "-noreset"},
                        fds[1], kDisplayFd);
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        return "cannot start Xvfb";
    }
    std::string number;
    const auto end = Clock::now() + 20s;
    while (number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, ms_left(end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[64];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, std::size_t(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        stop();
        return "Xvfb did not report a display number within 20 s";
    }
    number.resize(number.find('\n'));
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    return {};
}

void XServer::stop() {
    if (pid_ > 0) {
        end_child(pid_, 5s);
        pid_ = -1;
        ::unsetenv("DISPLAY");
    }
    display_.clear();
}

bool x_screenshot(unsigned long window, const std::string& path, std::string* error) {
    RunOptions options;
    options.timeout = 20s;
    const RunResult shot = run_process(
        {"import", "-silent", "-window", std::to_string(window), "png:" + path}, options);
    if (shot.succeeded()) return true;
    *error = "import -window " + std::to_string(window) + ": " + shot.describe();
    return false;
}

}  // namespace support
