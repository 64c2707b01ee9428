// A server a test runs beside the program under test (socat, a small
// RFC 2217 server): started with its arguments, its output in a file of
// the test's, ended by its process id (SIGTERM, then SIGKILL) and never
// outliving the thread that started it. And what a test needs to know of
// local TCP ports without connecting to one (a server that takes one
// connection would be used up by a probe).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts argv (argv[0] looked up in PATH) with standard output and
    // error appended to `output` (/dev/null when empty). Empty on success,
    // else why it did not start.
    std::string start(const std::vector<std::string>& argv, const std::string& output = {});
    // Sends `sig` to the server, while it runs.
    void signal(int sig) const;
    // Whether it has ended, waiting for that up to `limit`.
    bool wait_until_ended(std::chrono::milliseconds limit);
    // Ends it: SIGTERM, SIGKILL after 5 s.
    void stop();

private:
    pid_t pid_ = -1;
};

// Whether a socket listens on 127.0.0.1:port (as /proc/net/tcp shows),
// waiting for it up to `limit`.
bool wait_until_listening(std::uint16_t port, std::chrono::milliseconds limit);
// A port on 127.0.0.1 that the kernel gave out and this process let go of:
// nothing listens there.
std::uint16_t unused_tcp_port();

}  // namespace support
