// term_sink: a terminal that only counts, for the benchmarks of the
// terminal display. Runs a program with its standard output on a
// pseudo-terminal of a given size (standard input and error as they are),
// reads everything it writes there and counts it, and at its end writes
//   bytes N           every byte the program wrote to the terminal
//   busiest_second N  the most bytes in any one second of the run
//   cpu_seconds S     the program's own processor time (user and system)
// to FILE, then exits with the program's status.
//   term_sink COLSxLINES FILE PROGRAM ARGS...
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

int main(int argc, char** argv) {
    int cols = 0, lines = 0;
    if (argc < 4 || std::sscanf(argv[1], "%dx%d", &cols, &lines) != 2 || cols <= 0 || lines <= 0) {
        std::fprintf(stderr, "usage: term_sink COLSxLINES FILE PROGRAM ARGS...\n");
        return 2;
    }
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(lines);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        std::perror("term_sink: openpty");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("term_sink: fork");
        return 2;
    }
    if (child == 0) {
        close(master);
        dup2(slave, STDOUT_FILENO);
        close(slave);
        execvp(argv[3], argv + 3);
        std::perror("term_sink: exec");
        _exit(127);
    }
    close(slave);
    using Clock = std::chrono::steady_clock;
    std::uint64_t total = 0, busiest = 0, window = 0;
    std::deque<std::pair<Clock::time_point, std::size_t>> last_second;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: the program and all it started have closed the terminal
        const auto now = Clock::now();
        total += std::uint64_t(n);
        last_second.emplace_back(now, std::size_t(n));
        window += std::uint64_t(n);
        while (now - last_second.front().first > std::chrono::seconds(1)) {
            window -= last_second.front().second;
            last_second.pop_front();
        }
        if (window > busiest) busiest = window;
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (std::FILE* out = std::fopen(argv[2], "w")) {
        std::fprintf(out, "bytes %llu\nbusiest_second %llu\ncpu_seconds %.3f\n",
                     (unsigned long long)total, (unsigned long long)busiest, cpu);
        std::fclose(out);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
