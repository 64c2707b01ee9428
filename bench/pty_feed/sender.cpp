/*
 * Sends the optional lead byte, then loops over the stream: wait for the deadline, fill the
 * buffer, write it to the pty, append it to the output file. All steps share one buffer, so a
 * write must be kept before the next fill. The closed flag and failure text in the result end the
 * loop.
 */
#include "sender.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace pty_feed {

Sender::Sender(const support::Pty& pty, const Options& o, ByteSource& bytes, std::FILE* out)
    : pty_(pty), o_(o), bytes_(bytes), out_(out), buf_(std::size_t(o.chunk)), sizes_(o.seed) {}

void Sender::run(FeedResult& r) {
    r.total = std::uint64_t(std::llround(o_.rate * o_.seconds)) + (o_.lead_ms >= 0 ? 1 : 0);
    if (o_.lead_ms >= 0 && r.total > 0) {
        bytes_.fill(buf_.data(), 1, 0);
        r.sent += write_all(1, r);
        keep(1);
        sleep_until(mono() + o_.lead_ms * kMilli);
        r.start = mono();
    }
    r.stream_total = r.total - r.sent;
    std::uniform_int_distribution<long> size(o_.chunk_min ? o_.chunk_min : o_.chunk, o_.chunk);
    std::uint64_t writes = 0;
    while (r.stream_sent < r.stream_total && !r.closed && r.failure.empty()) {
        // Counted from the start, not from the last write, so lateness does not add up: at 1000
        // bytes/s, byte 500 is due 0.5 s in.
        const Nanos due = r.start + Nanos(double(r.stream_sent) * double(kSecond) / o_.rate);
        Nanos now = mono();
        if (now < due) {
            sleep_until(due);
            now = mono();
        }
        r.behind_max = std::max(r.behind_max, now - due);
        const std::size_t n = std::size_t(
            std::min<std::uint64_t>(std::uint64_t(size(sizes_)), r.stream_total - r.stream_sent));
        bytes_.fill(buf_.data(), n, r.sent);
        // A short count comes only with closed or failure set, which ends the loop, so no byte
        // index is filled twice.
        const std::size_t w = write_all(n, r);
        keep(w);
        r.sent += w;
        r.stream_sent += w;
        // A program that has ended no longer reads; looked at now and then.
        if (++writes % 64 == 0 && pty_.hung_up()) r.closed = true;
    }
}

std::size_t Sender::write_all(std::size_t n, FeedResult& r) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(pty_.master(), buf_.data() + done, n - done);
        if (w > 0) {
            done += std::size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
            if (errno == EIO)
                r.closed = true;
            else
                r.failure = std::string("write: ") + std::strerror(errno);
            return done;
        }
        const Nanos t0 = mono();
        pollfd p{pty_.master(), POLLOUT, 0};
        // The time limit makes the write be tried again at least about every 100 ms, even without
        // an event.
        poll(&p, 1, 100);
        r.full_ns += mono() - t0;
        if (p.revents & POLLHUP) {
            r.closed = true;
            return done;
        }
    }
    return done;
}

void Sender::keep(std::size_t n) {
    if (out_) std::fwrite(buf_.data(), 1, n, out_);
}

}  // namespace pty_feed
