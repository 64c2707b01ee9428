// pty_feed: plays a serial device through a pseudo-terminal, for the
// benchmarks of the tty line. It opens a pty, prints the far end's path,
// waits until a program has set that end up as its port (raw, line errors
// marked), then sends bytes at an exact mean rate for a given time, paced by
// absolute deadlines, and keeps every byte it sent in a file to compare with
// the program's capture. It can switch the bytes' value at logged moments
// (to tell how old the byte a program reads is) and stop a process now and
// then (to play a loaded desktop).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "byte_source.h"
#include "event_log.h"
#include "feed_clock.h"
#include "options.h"
#include "sender.h"
#include "staller.h"
#include "support/pty.h"

namespace pty_feed {
namespace {

// A file of the command line, opened for writing; null when none is named.
// Exits with 2 when it cannot be made.
std::FILE* open_output(const std::string& path, const char* mode) {
    if (path.empty()) return nullptr;
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) {
        std::fprintf(stderr, "pty_feed: %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(2);
    }
    return f;
}

// When the program set its end up as a port, and the look before.
struct RawMoment {
    Nanos detected = 0;
    Nanos previous = 0;
};

// Looked at every 100 us, so the moment is known to a fraction of a
// millisecond; none when it did not come within --raw-timeout.
std::optional<RawMoment> wait_until_raw(const support::Pty& pty, const Options& o) {
    const Nanos give_up = mono() + Nanos(o.raw_timeout * double(kSecond));
    RawMoment m{0, mono()};
    for (;;) {
        const Nanos now = mono();
        if (pty.far_end_raw()) {
            m.detected = now;
            return m;
        }
        if (now > give_up) return std::nullopt;
        m.previous = now;
        usleep(100);
    }
}

// Sends the feed, with the staller beside it when stops are asked for.
FeedResult feed(const support::Pty& pty, const Options& o, EventLog& log, std::FILE* out,
                Staller& staller) {
    ByteSource bytes(o, log);
    Sender sender(pty, o, bytes, out);
    FeedResult r;
    r.start = mono();
    log.line("start %lld %lld", (long long)r.start, (long long)real());
    std::thread stall_thread;
    if (o.stalls())
        stall_thread = std::thread([&, start = r.start] { staller.run(o, start, log); });
    sender.run(r);
    r.stop = mono();
    log.line("stop %lld %lld", (long long)r.stop, (long long)real());
    staller.done = true;
    if (stall_thread.joinable()) stall_thread.join();
    return r;
}

// The far end may still be reading what is in the pty: kept open up to --hold.
void hold(const support::Pty& pty, const Options& o, const FeedResult& r) {
    for (Nanos end = r.stop + o.hold_ms * kMilli; !r.closed && mono() < end;) {
        if (pty.hung_up()) break;
        usleep(10'000);
    }
}

// The summary (--summary), the line on stdout and what went wrong on
// stderr; the exit status.
int report(const Options& o, const RawMoment& raw, const FeedResult& r, const Staller& staller,
           std::FILE* summary) {
    const double seconds = double(r.stop - r.start) / double(kSecond);
    const double got_rate = seconds > 0 ? double(r.stream_sent) / seconds : 0;
    // Kept: every byte sent (or every byte until the program closed its
    // end), the last no later than two writes' time (or 10 ms) after it was due.
    const double planned = double(r.stream_sent) / o.rate;
    const double slack = std::max(0.010, 2.0 * double(o.chunk) / o.rate);
    const bool kept = (r.closed || r.stream_sent == r.stream_total) && seconds <= planned + slack;
    const double behind_ms = double(r.behind_max) / double(kMilli);
    const double full_ms = double(r.full_ns) / double(kMilli);
    const double stopped_ms = double(staller.stopped_ns) / double(kMilli);
    if (summary) {
        std::fprintf(
            summary,
            "sent %llu\nasked %llu\nseconds %.6f\nrate %.3f\nbehind_max_ms %.3f\nfull_ms %.3f\n"
            "kept %d\nfar_end_closed %d\nstalls %ld\nstopped_ms %.3f\nraw_mono_ns %lld\n"
            "raw_previous_mono_ns %lld\nstart_mono_ns %lld\nstop_mono_ns %lld\n",
            (unsigned long long)r.sent, (unsigned long long)r.total, seconds, got_rate, behind_ms,
            full_ms, kept ? 1 : 0, r.closed ? 1 : 0, staller.stalls, stopped_ms,
            (long long)raw.detected, (long long)raw.previous, (long long)r.start,
            (long long)r.stop);
        std::fclose(summary);
    }
    std::printf(
        "pty_feed: sent %llu of %llu bytes, %llu in %.3f s of stream: %.1f bytes/s (asked %g); "
        "behind at most %.3f ms, pty full %.1f ms; %s%s",
        (unsigned long long)r.sent, (unsigned long long)r.total, (unsigned long long)r.stream_sent,
        seconds, got_rate, o.rate, behind_ms, full_ms,
        kept ? "rate kept" : "could not keep the rate", r.closed ? "; the far end closed" : "");
    if (o.stalls()) std::printf("; %ld stops, %.1f ms stopped", staller.stalls, stopped_ms);
    std::printf("\n");
    if (!kept && !r.closed)
        std::fprintf(stderr,
                     "pty_feed: could not keep %g bytes/s: %.1f bytes/s, pty full for %.1f ms\n",
                     o.rate, got_rate, full_ms);
    if (!staller.problem.empty()) std::fprintf(stderr, "pty_feed: %s\n", staller.problem.c_str());
    if (!r.failure.empty()) {
        std::fprintf(stderr, "pty_feed: %s\n", r.failure.c_str());
        return 4;
    }
    return 0;
}

}  // namespace
}  // namespace pty_feed

int main(int argc, char** argv) {
    using namespace pty_feed;
    const Options o = parse(argc, argv);
    EventLog log(o.log_path);
    std::FILE* out = open_output(o.out_path, "wb");
    if (out) std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    std::FILE* summary = open_output(o.summary_path, "w");
    let_go_on_signals();
    signal(SIGPIPE, SIG_IGN);

    // The pty, raw on this side too, and the far end's path.
    support::Pty pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "pty_feed: %s\n", pty.problem().c_str());
        return 4;
    }
    pty.make_raw_nonblocking();
    std::printf("%s\n", pty.slave().c_str());
    std::fflush(stdout);

    const std::optional<RawMoment> raw = wait_until_raw(pty, o);
    if (!raw) {
        std::fprintf(stderr, "pty_feed: %s was not set raw within %g s\n", pty.slave().c_str(),
                     o.raw_timeout);
        return 3;
    }
    log.line("raw %lld %lld %lld", (long long)raw->detected, (long long)raw->previous,
             (long long)real());
    sleep_until(raw->detected + o.delay_ms * kMilli);

    Staller staller;
    const FeedResult r = feed(pty, o, log, out, staller);
    if (out) std::fclose(out);
    hold(pty, o, r);
    pty.unplug();
    return report(o, *raw, r, staller, summary);
}
