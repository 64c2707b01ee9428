// The least a program can do with a serial source, for the benchmark to set
// beside kelvor on the same stream: open the device raw, sleep in poll()
// until bytes are there, read them and count each value in 256 counters.
// Reads the device named by PC_COM1 for the seconds given, then writes
// "COM1_received N" (and the counters' checksum, so that the work is done)
// to the file PC_STATS names, as the stand-in PC's figures do.
//
// The device is set up as the tty line sets it (raw, line errors marked),
// so that pty_feed starts its stream for this reader too; a marked 0xFF
// counts once.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int usage() {
    std::fprintf(stderr, "usage: PC_COM1=DEVICE PC_STATS=FILE min_reader SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* device = std::getenv("PC_COM1");
    const char* stats = std::getenv("PC_STATS");
    if (argc != 2 || !device || !stats) return usage();
    char* end = nullptr;
    const double seconds = std::strtod(argv[1], &end);
    if (*end != '\0' || !(seconds > 0)) return usage();

    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd < 0 || ::tcgetattr(fd, &t) != 0) {
        std::fprintf(stderr, "min_reader: %s: %s\n", device, std::strerror(errno));
        return 1;
    }
    ::cfmakeraw(&t);
    t.c_iflag |= INPCK | PARMRK;
    t.c_iflag &= ~tcflag_t(IGNPAR | ISTRIP);
    t.c_cflag |= CREAD | CLOCAL;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        std::fprintf(stderr, "min_reader: %s: %s\n", device, std::strerror(errno));
        return 1;
    }

    std::array<std::uint64_t, 256> counts{};
    std::uint64_t received = 0;
    int marks = 0;  // bytes of a mark still to come after a 0xFF
    std::array<std::uint8_t, 4096> buffer;
    const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            stop - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) < 0 && errno != EINTR) break;
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno != EAGAIN && errno != EINTR) break;  // hung up
        for (ssize_t i = 0; i < got; ++i) {
            const std::uint8_t b = buffer[std::size_t(i)];
            if (marks == 1) {  // 0xFF then: 0xFF itself, or 0x00 and a marked character
                marks = b == 0xFF ? 0 : 2;
                if (b == 0xFF) {
                    ++counts[0xFF];
                    ++received;
                }
                continue;
            }
            if (marks == 2) {
                marks = 0;
                ++counts[b];
                ++received;
                continue;
            }
            if (b == 0xFF) {
                marks = 1;
                continue;
            }
            ++counts[b];
            ++received;
        }
    }
    std::uint64_t checksum = 0;
    for (std::size_t v = 0; v < counts.size(); ++v) checksum += counts[v] * (v + 1);
    std::FILE* out = std::fopen(stats, "w");
    if (!out) return 1;
    std::fprintf(out, "COM1_received %llu\ncounts_checksum %llu\n",
                 static_cast<unsigned long long>(received),
                 static_cast<unsigned long long>(checksum));
    return std::fclose(out) == 0 ? 0 : 1;
}
