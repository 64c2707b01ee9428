// The bytes the feeder sends: pseudo-random (splitmix64 from --seed), the
// counting pattern 0, 1, ... 255 (--pattern), or blocks of 0x00 and 0xFF in
// turn (--switch), each switch of value logged as it is taken.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_log.h"
#include "options.h"

namespace pty_feed {

class ByteSource {
public:
    ByteSource(const Options& o, EventLog& log);

    // Fills out[0, n) with the bytes from index `first` of the whole feed on.
    // Called with each index once, in order.
    void fill(std::uint8_t* out, std::size_t n, std::uint64_t first);

private:
    std::uint8_t next_stream_byte();

    EventLog& log_;
    bool pattern_;
    std::uint64_t switch_bytes_ = 0;  // length of a block, whole writes; 0: no blocks
    int value_ = -1;                  // the block's value being sent
    std::uint64_t state_;
    std::uint64_t word_ = 0;
    int have_ = 0;
    std::uint64_t count_ = 0;
};

}  // namespace pty_feed
