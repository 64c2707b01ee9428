// pty_feed's command line: the device it plays (rate, writes, bytes), how
// long, the stops it puts on a process, and where it keeps what it did.
#pragma once

#include <cstdint>
#include <string>

namespace pty_feed {

struct Options {
    double rate = 0;
    double seconds = 10;
    long chunk = 1;      // bytes a write, the most of them with --chunk MIN-MAX
    long chunk_min = 0;  // the least bytes a write with --chunk MIN-MAX; 0: every write `chunk`
    long delay_ms = 100;
    long lead_ms = -1;
    std::uint64_t seed = 1;
    bool pattern = false;
    long switch_ms = 0;
    std::string out_path, log_path, summary_path, stall_pid_file;
    long stall_pid = 0;
    long stall_ms = 30;
    long stall_every_ms = 1000;
    long hold_ms = 1000;
    double raw_timeout = 30;

    bool stalls() const { return stall_pid || !stall_pid_file.empty(); }
};

// The options given. --help prints the usage and exits with 0; a bad option
// is said on stderr and exits with 2.
Options parse(int argc, char** argv);

}  // namespace pty_feed
