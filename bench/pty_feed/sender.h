// The feed itself: the lead byte and its pause (--lead), then the stream,
// each write (of --chunk bytes, or a size drawn from its range) paced by an absolute deadline (its
// first byte's share of the time at the rate asked), so that the mean rate holds even after a late
// one; a full pty is waited on, a far end that closes ends the feed. Every byte the pty took goes
// to --out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "byte_source.h"
#include "feed_clock.h"
#include "options.h"
#include "support/pty.h"

namespace pty_feed {

// What a feed did.
struct FeedResult {
    std::uint64_t total = 0;         // bytes to send, the lead byte with them
    std::uint64_t sent = 0;          // bytes the pty took, the lead byte with them
    std::uint64_t stream_total = 0;  // the same two for the stream alone
    std::uint64_t stream_sent = 0;
    Nanos start = 0;       // the stream's start: set by the caller, again after the lead
    Nanos stop = 0;        // set by the caller
    Nanos behind_max = 0;  // the latest a write was made after it was due
    Nanos full_ns = 0;     // time spent waiting for room in the pty
    bool closed = false;   // the program closed its end
    std::string failure;   // a write that failed for another reason
};

class Sender {
public:
    // `out` may be null (no --out).
    Sender(const support::Pty& pty, const Options& o, ByteSource& bytes, std::FILE* out);

    // Sends everything into `r` (its start already set); returns when the
    // stream is sent, the far end has closed or a write failed.
    void run(FeedResult& r);

private:
    // Writes buf_[0, n), waiting while the pty is full; how much it took.
    std::size_t write_all(std::size_t n, FeedResult& r);
    void keep(std::size_t n);

    const support::Pty& pty_;
    const Options& o_;
    ByteSource& bytes_;
    std::FILE* out_;
    std::vector<std::uint8_t> buf_;
    std::mt19937_64 sizes_;  // the sizes of --chunk MIN-MAX
};

}  // namespace pty_feed
