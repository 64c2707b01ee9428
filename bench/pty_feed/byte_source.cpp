/*
 * Hands out the feed's bytes in index order. The constructor fixes the block length once; fill
 * then either works out each byte from its index, logging a change of value, or draws the next
 * byte from the running stream state.
 */
#include "byte_source.h"

#include <algorithm>
#include <cmath>

#include "feed_clock.h"

namespace pty_feed {

ByteSource::ByteSource(const Options& o, EventLog& log)
    : log_(log), pattern_(o.pattern), state_(o.seed) {
    if (o.switch_ms > 0) {
        const double b = o.rate * double(o.switch_ms) / 1000.0;
        // Rounded up to whole writes, and at least one: 1000 bytes/s, 10 ms and a chunk of 4 give
        // b = 10, so 3 writes, 12 bytes.
        switch_bytes_ = std::max<std::uint64_t>(1, std::uint64_t(std::ceil(b / double(o.chunk)))) *
                        std::uint64_t(o.chunk);
    }
}

void ByteSource::fill(std::uint8_t* out, std::size_t n, std::uint64_t first) {
    for (std::size_t i = 0; i < n; ++i) {
        if (switch_bytes_) {
            const int v = ((first + i) / switch_bytes_) % 2 ? 0xFF : 0x00;
            if (v != value_) {
                value_ = v;
                log_.line("switch %llu %d %lld %lld", (unsigned long long)first + i, v,
                          (long long)mono(), (long long)real());
            }
            out[i] = std::uint8_t(v);
        } else {
            out[i] = next_stream_byte();
        }
    }
}

std::uint8_t ByteSource::next_stream_byte() {
    if (pattern_) return std::uint8_t(count_++);
    if (have_ == 0) {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        word_ = z ^ (z >> 31);
        have_ = 8;
    }
    const std::uint8_t b = std::uint8_t(word_);
    word_ >>= 8;
    --have_;
    return b;
}

}  // namespace pty_feed
