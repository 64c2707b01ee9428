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

    // What is written to the master the kernel takes in later, in real time,
    // which a loaded machine holds up for milliseconds: a test on a clock of
    // its own waits for it with these. open_probe opens a descriptor of the
    // test's own on the slave, before the program or line under test takes
    // the device for itself; held() is what the driver holds for the reader
    // at the slave, not yet read (a raw reader's driver holds 4095 bytes);
    // wait_until_held waits until it holds at least `count`, up to `limit`.
    bool open_probe();
    std::size_t held() const;
    bool wait_until_held(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10'000)) const;

private:
    int master_ = -1;
    int probe_ = -1;
    std::string slave_;
    std::string problem_;
};

}  // namespace support
