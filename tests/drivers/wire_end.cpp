// The host's end of a guest's serial line (a QEMU socket chardev in telnet
// mode), and of the guest's monitor: what the driver tests send to the
// guest's UART and USB serial adapter, and how they unplug the adapter.
//
//   wire_end line SOCKET ACTION...    ACTION: send FILE | pace FILE RATE | break | sleep MS
//   wire_end monitor SOCKET COMMAND   one monitor command; its answer on stdout
//
// `send` writes a file's bytes at once, `pace` one byte at a time at RATE
// bytes a second (on absolute deadlines, so a late wake-up is made up),
// `break` a serial BREAK (telnet IAC BREAK). A 0xFF data byte goes as IAC IAC.
// QEMU takes bytes from the socket only as fast as its device has room and
// drops what it has not taken when the connection closes, so the line is
// closed only once QEMU has taken every byte (at most 60 s; exit status 1
// and a message if not).
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned char kIac = 255;
constexpr unsigned char kBreak = 243;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "wire_end: %s\n", why.c_str());
    std::exit(1);
}

int connect_to(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) die(path + ": socket path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die(std::string("socket: ") + std::strerror(errno));
    // The chardev takes one client at a time: a connection just closed may
    // still be in the way for a moment.
    const auto until = Clock::now() + 10s;
    while (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (Clock::now() > until) die(path + ": " + std::strerror(errno));
        std::this_thread::sleep_for(50ms);
    }
    return fd;
}

// Whatever the other end says (telnet options, bytes the guest sends) is
// read and dropped, so that it never fills the socket and stalls QEMU.
void drop_input(int fd) {
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

void put(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        drop_input(fd);
        const ssize_t n =
            send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            die(std::string("send: ") + std::strerror(errno));
        } else {
            pollfd p{fd, POLLOUT | POLLIN, 0};
            poll(&p, 1, 100);
        }
    }
}

std::vector<unsigned char> escaped(const std::vector<unsigned char>& data) {
    std::vector<unsigned char> out;
    out.reserve(data.size() + data.size() / 64);
    for (unsigned char b : data) {
        out.push_back(b);
        if (b == kIac) out.push_back(kIac);
    }
    return out;
}

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die(path + ": cannot read");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits until QEMU has read every byte written (the socket's send queue is
// empty), reading what it says meanwhile.
void drain(int fd) {
    const auto until = Clock::now() + 60s;
    for (;;) {
        drop_input(fd);
        int queued = 0;
        if (ioctl(fd, SIOCOUTQ, &queued) != 0)
            die(std::string("SIOCOUTQ: ") + std::strerror(errno));
        if (queued == 0) return;
        if (Clock::now() > until)
            die(std::to_string(queued) + " bytes still not taken by the guest's device after 60 s");
        std::this_thread::sleep_for(10ms);
    }
}

int line(int argc, char** argv) {
    const int fd = connect_to(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const std::string action = argv[i];
        const auto need = [&](int n) {
            if (i + n >= argc) die(action + ": needs " + std::to_string(n) + " argument(s)");
        };
        if (action == "send") {
            need(1);
            put(fd, escaped(read_file(argv[++i])));
        } else if (action == "pace") {
            need(2);
            const auto data = read_file(argv[i + 1]);
            const double rate = std::atof(argv[i + 2]);
            i += 2;
            if (rate <= 0) die("pace: the rate must be a positive number of bytes a second");
            const auto every = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(1.0 / rate));
            auto next = Clock::now();
            for (unsigned char b : data) {
                std::this_thread::sleep_until(next);
                next += every;
                put(fd, escaped({b}));
            }
        } else if (action == "break") {
            // Alone in its write: QEMU raises the break at once while it
            // passes on the data bytes of the same read after it.
            drain(fd);
            put(fd, {kIac, kBreak});
            drain(fd);
        } else if (action == "sleep") {
            need(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[++i])));
        } else {
            die("unknown action " + action);
        }
    }
    drain(fd);
    close(fd);
    return 0;
}

// Reads until the monitor's prompt; what came before it, without the
// terminal's control sequences.
std::string until_prompt(int fd) {
    static const std::string kPrompt = "(qemu) ";
    std::string got;
    const auto until = Clock::now() + 20s;
    while (got.size() < kPrompt.size() ||
           got.compare(got.size() - kPrompt.size(), kPrompt.size(), kPrompt) != 0) {
        if (Clock::now() > until) die("no prompt from the monitor in 20 s; got: " + got);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) die("the monitor closed: " + got);
        got.append(buf, std::size_t(n));
    }
    got.resize(got.size() - kPrompt.size());
    std::string plain;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == '\033') {
            // ESC [ parameters final-byte
            ++i;
            if (i < got.size() && got[i] == '[')
                while (i + 1 < got.size() && !(got[i + 1] >= '@' && got[i + 1] <= '~')) ++i;
            ++i;
        } else if (got[i] != '\r') {
            plain += got[i];
        }
    }
    return plain;
}

int monitor(int argc, char** argv) {
    if (argc != 4) die("usage: wire_end monitor SOCKET COMMAND");
    const int fd = connect_to(argv[2]);
    until_prompt(fd);
    const std::string command = std::string(argv[3]) + "\n";
    if (write(fd, command.data(), command.size()) != ssize_t(command.size()))
        die(std::string("monitor: ") + std::strerror(errno));
    std::string answer = until_prompt(fd);
    // The monitor echoes the command first.
    if (const auto nl = answer.find('\n'); nl != std::string::npos) answer.erase(0, nl + 1);
    std::fputs(answer.c_str(), stdout);
    close(fd);
    return answer.find("Error") == std::string::npos ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "line") return line(argc, argv);
    if (mode == "monitor") return monitor(argc, argv);
    std::fprintf(
        stderr,
        "usage: wire_end line SOCKET ACTION...  (send FILE | pace FILE RATE | break | sleep MS)\n"
        "       wire_end monitor SOCKET COMMAND\n");
    return 2;
}
