// A pseudo-terminal standing in for a serial device: the program (or the
// line under test) opens the slave's path as its port, the test plays the
// device on the master side.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

class Pty {
public:
    // Opened at once; ok() tells whether it was, problem() why not.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    const std::string& problem() const { return problem_; }
    int master() const { return master_; }               // the test's end
    const std::string& slave() const { return slave_; }  // the path a port setting names

    // The device goes away: closing the master hangs up whoever has the
    // slave open.
    void unplug();

    // One byte, written now; false when the pseudo-terminal did not take it.
    bool send(std::uint8_t byte) const;
    // All of `bytes`, waiting for room while the far end has not read them,
    // up to `limit`; how many were taken.
    std::size_t send_all(const std::vector<std::uint8_t>& bytes,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) const;
    // What the master side takes now without waiting (once it is
    // non-blocking); how much.
    std::size_t offer(const std::uint8_t* data, std::size_t size) const;

    // The master side raw (no line discipline of its own) and non-blocking.
    void make_raw_nonblocking() const;

    // Whether the far end is set up as a port is (raw, with line errors
    // marked in the stream), now; wait_until_raw waits until it is, and
    // is false when it is not within `limit`.
    bool far_end_raw() const;
    bool wait_until_raw(std::chrono::milliseconds limit) const;

    // Whether the far end was closed after it had been opened (the program
    // at the slave has let go of it), now.
    bool hung_up() const;

private:
    int master_ = -1;
    std::string slave_;
    std::string problem_;
};

}  // namespace support
