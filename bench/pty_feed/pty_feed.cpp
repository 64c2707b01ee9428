// pty_feed: plays a serial device through a pseudo-terminal, for the
// benchmarks of the tty line. It opens a pty, prints the far end's path,
// waits until a program has set that end up as its port (raw, line errors
// marked), then sends bytes at an exact mean rate for a given time, paced by
// absolute deadlines, and keeps every byte it sent in a file to compare with
// the program's capture. It can switch the bytes' value at logged moments
// (to tell how old the byte a program reads is) and stop a process now and
// then (to play a loaded desktop).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Nanos = std::int64_t;
constexpr Nanos kMicro = 1000;
constexpr Nanos kMilli = 1000 * kMicro;
constexpr Nanos kSecond = 1000 * kMilli;

const char kUsage[] =
    "usage: pty_feed --rate BYTES_PER_S [options]\n"
    "Opens a pseudo-terminal, prints the path of its far end on stdout, waits until a\n"
    "program has set that end raw (no canonical input, line errors marked), then sends\n"
    "for a while at the given rate and ends with a summary line on stdout.\n"
    "\n"
    "  --rate N           bytes per second (required)\n"
    "  --seconds S        how long to send (decimal; default 10)\n"
    "  --chunk N          bytes per write (default 1); writes are paced by absolute\n"
    "                     deadlines, so the mean rate holds even after a late one\n"
    "  --delay MS         pause after the far end is raw, before the first byte (default 100)\n"
    "  --lead MS          send one byte first, then pause MS before the stream (a byte\n"
    "                     for a program's first look, away from the stream)\n"
    "  --seed N           seed of the byte stream (default 1)\n"
    "  --pattern          bytes 0, 1, ... 255, 0, ... instead of pseudo-random ones\n"
    "  --switch MS        blocks of 0x00 and 0xFF bytes in turn, each MS ms long (rounded\n"
    "                     to whole writes), starting with 0x00; each switch is logged\n"
    "  --out FILE         every byte sent, in order\n"
    "  --log FILE         events with CLOCK_MONOTONIC and CLOCK_REALTIME times in ns:\n"
    "                       raw DETECTED_MONO PREVIOUS_LOOK_MONO DETECTED_REAL\n"
    "                       start MONO REAL / stop MONO REAL\n"
    "                       switch BYTE_INDEX VALUE MONO REAL (taken just before the write)\n"
    "                       stall MONO MS\n"
    "  --summary FILE     figures of the run, one \"name value\" a line\n"
    "  --stall-pid PID    stop this process (SIGSTOP) for --stall-ms every --stall-every\n"
    "  --stall-pid-file F read that PID from file F when the first stop is due\n"
    "  --stall-ms N       length of each stop in ms (default 30)\n"
    "  --stall-every MS   period of the stops in ms (default 1000)\n"
    "  --hold MS          keep the pty open this long after the last byte (default 1000)\n"
    "  --raw-timeout S    give up when the far end is not raw after S seconds (default 30)\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 when the time was sent (the summary says whether the rate was kept),\n"
    "2 for bad options, 3 when the far end was never set raw, 4 when the pty failed.\n"
    "The feeder stops early, with status 0, when the program closes its end.\n";

// Filled by parse and constant from then on, so the stall thread reads it without a lock.
struct Options {
    // 0 stands for not given; parse refuses to return with it.
    double rate = 0;
    double seconds = 10;
    long chunk = 1;
    long delay_ms = 100;
    // -1 means no lead byte. --lead 0 is different: it sends the byte and goes on without a pause.
    long lead_ms = -1;
    std::uint64_t seed = 1;
    bool pattern = false;
    // 0 turns the blocks off; once set, they take the place of the pattern and the random bytes
    // alike.
    long switch_ms = 0;
    std::string out_path, log_path, summary_path, stall_pid_file;
    long stall_pid = 0;
    long stall_ms = 30;
    long stall_every_ms = 1000;
    long hold_ms = 1000;
    double raw_timeout = 30;
};

// Ends the program, so the callers need no path for a value that failed its check.
[[noreturn]] void bad(const std::string& what) {
    std::fprintf(stderr, "pty_feed: %s (see pty_feed --help)\n", what.c_str());
    std::exit(2);
}

long to_long(std::string_view name, const char* text, long low, long high) {
    long v = 0;
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, v);
    // Three kinds of bad input: no number or one too big for long (ec), something after the number
    // (p != end), and a number outside low to high, the limits themselves being allowed.
    if (ec != std::errc() || p != end || v < low || v > high)
        bad(std::string(name) + ": expected a whole number from " + std::to_string(low) + " to " +
            std::to_string(high) + ", got \"" + text + "\"");
    return v;
}

double to_double(std::string_view name, const char* text, double low, double high) {
    char* end = nullptr;
    // Cleared first because strtod leaves an old errno standing when it succeeds, and the test
    // below would take that for a range error.
    errno = 0;
    const double v = std::strtod(text, &end);
    // strtod reads an empty text as 0 with end at the terminator, so only *text tells it from a
    // real 0. isfinite is needed for NaN, which is neither below low nor above high.
    if (!*text || *end || errno || !std::isfinite(v) || v < low || v > high) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        bad(std::string(name) + ": expected a number from " + range + ", got \"" + text + "\"");
    }
    return v;
}

// One pass from left to right, in which the last of a repeated option wins. --help acts when it is
// reached, so a bad option before it still exits with 2.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (a == "--pattern") {
            o.pattern = true;
            continue;
        }
        // Every option handled from here on takes a value, so the two without one, --help and
        // --pattern, must stay above this line.
        if (i + 1 >= argc) bad(std::string(a) + " needs a value");
        const char* v = argv[++i];
        if (a == "--rate")
            o.rate = to_double(a, v, 1, 1e9);
        else if (a == "--seconds")
            o.seconds = to_double(a, v, 0, 1e6);
        else if (a == "--chunk")
            o.chunk = to_long(a, v, 1, 1 << 20);
        else if (a == "--delay")
            o.delay_ms = to_long(a, v, 0, 3'600'000);
        else if (a == "--lead")
            o.lead_ms = to_long(a, v, 0, 3'600'000);
        else if (a == "--seed")
            o.seed = std::uint64_t(to_long(a, v, 0, INT64_MAX));
        else if (a == "--switch")
            o.switch_ms = to_long(a, v, 1, 3'600'000);
        else if (a == "--out")
            o.out_path = v;
        else if (a == "--log")
            o.log_path = v;
        else if (a == "--summary")
            o.summary_path = v;
        else if (a == "--stall-pid")
            o.stall_pid = to_long(a, v, 2, INT32_MAX);
        else if (a == "--stall-pid-file")
            o.stall_pid_file = v;
        else if (a == "--stall-ms")
            o.stall_ms = to_long(a, v, 1, 3'600'000);
        else if (a == "--stall-every")
            o.stall_every_ms = to_long(a, v, 1, 3'600'000);
        else if (a == "--hold")
            o.hold_ms = to_long(a, v, 0, 3'600'000);
        else if (a == "--raw-timeout")
            o.raw_timeout = to_double(a, v, 0, 1e6);
        else
            bad("unknown option " + std::string(a));
    }
    if (o.rate <= 0) bad("--rate is required");
    // Two sources for one PID would leave it open which process to stop. 0 and the empty name mean
    // not given.
    if (o.stall_pid && !o.stall_pid_file.empty())
        bad("give --stall-pid or --stall-pid-file, not both");
    // A stop as long as the period would still be running when the next one fell due.
    if (o.stall_ms >= o.stall_every_ms) bad("--stall-ms must be shorter than --stall-every");
    return o;
}

// Whole nanoseconds in 64 bits, without going through a double, which could not hold today's
// CLOCK_REALTIME to the nanosecond.
Nanos clock_ns(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return Nanos(ts.tv_sec) * kSecond + ts.tv_nsec;
}
Nanos mono() { return clock_ns(CLOCK_MONOTONIC); }
Nanos real() { return clock_ns(CLOCK_REALTIME); }

// The deadline is absolute, so a late wake-up does not push back the deadlines after it, and a
// time already past returns at once.
void sleep_until(Nanos t) {
    timespec ts{time_t(t / kSecond), long(t % kSecond)};
    // A signal that is handled ends the sleep early with EINTR; the same ts is used again, as it
    // names a moment and not a length.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// The byte stream: pseudo-random (splitmix64), a counting pattern, or the
// switch mode's blocks.
class Stream {
public:
    explicit Stream(const Options& o) : pattern_(o.pattern), state_(o.seed) {}
    // Yields one byte and moves the state on, so the sequence depends only on the seed or the
    // pattern and on how many bytes were drawn, not on how they are grouped into writes.
    std::uint8_t next() {
        if (pattern_) return std::uint8_t(count_++);
        // One splitmix64 step makes 64 bits, enough for eight calls; the state moves on only when
        // these are used up.
        if (have_ == 0) {
            std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word_ = z ^ (z >> 31);
            have_ = 8;
        }
        // Lowest byte first, by shifts and not by memory layout, so a seed gives the same bytes on
        // any machine: 0x...0201 yields 0x01, then 0x02.
        const std::uint8_t b = std::uint8_t(word_);
        word_ >>= 8;
        --have_;
        return b;
    }

private:
    bool pattern_;
    std::uint64_t state_;
    std::uint64_t word_ = 0;
    int have_ = 0;
    std::uint64_t count_ = 0;
};

// A process stopped by the stall injector is let go on every way out.
std::atomic<pid_t> g_stopped{0};

// A process under SIGSTOP cannot wake itself, so it gets SIGCONT before the feeder dies. Going
// back to the default action and raising the signal again lets the parent see which signal ended
// the feeder.
void on_signal(int sig) {
    const pid_t p = g_stopped.load();
    if (p > 0) kill(p, SIGCONT);
    signal(sig, SIG_DFL);
    raise(sig);
}

class Log {
public:
    explicit Log(const std::string& path) {
        if (path.empty()) return;
        f_ = std::fopen(path.c_str(), "w");
        if (!f_) {
            std::fprintf(stderr, "pty_feed: %s: %s\n", path.c_str(), std::strerror(errno));
            std::exit(2);
        }
    }
    ~Log() {
        if (f_) std::fclose(f_);
    }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    template <class... A>
    void line(const char* format, A... args) {
        // With no path there is no file, and callers may log without asking first.
        if (!f_) return;
        // Held over both calls, so that a line of the stall thread cannot come between a line of
        // the sender and its newline.
        std::lock_guard lock(mutex_);
        std::fprintf(f_, format, args...);
        std::fputc('\n', f_);
    }

private:
    std::FILE* f_ = nullptr;
    std::mutex mutex_;
};

// Stops `pid` for stall_ms every stall_every_ms from `start` until `done`.
struct Staller {
    // Set by main and read by the stall thread while both run, hence atomic. The other fields are
    // plain: the stall thread writes them, and main reads them only after the join.
    std::atomic<bool> done{false};
    long stalls = 0;
    Nanos stopped_ns = 0;
    std::string problem;

    void run(const Options& o, Nanos start, Log& log) {
        pid_t pid = pid_t(o.stall_pid);
        // Deadlines are counted from start and not from the end of the last stop, so the period
        // does not drift: with the defaults the stops fall due at 1000, 2000, 3000 ms.
        for (Nanos at = start + o.stall_every_ms * kMilli; !done.load();
             at += o.stall_every_ms * kMilli) {
            sleep_until(at);
            // The feed may have ended during the sleep; without this second look the process would
            // be stopped once more after the last byte.
            if (done.load()) break;
            // The file is read only when the first stop is due, by when the program has had time
            // to write it; later rounds keep the pid found then.
            if (pid == 0 && !(pid = read_pid(o.stall_pid_file))) {
                problem = "no process id in " + o.stall_pid_file;
                return;
            }
            const Nanos t0 = mono();
            if (kill(pid, SIGSTOP) != 0) {
                problem =
                    "cannot stop process " + std::to_string(pid) + ": " + std::strerror(errno);
                return;
            }
            // From here on_signal knows whom to let go if the feeder is ended in the middle of a
            // stop; cleared again once SIGCONT is sent.
            g_stopped = pid;
            sleep_until(t0 + o.stall_ms * kMilli);
            kill(pid, SIGCONT);
            g_stopped = 0;
            // Taken after SIGCONT, so the figures hold the stop's real length, which is longer
            // than --stall-ms when this thread wakes late.
            const Nanos t1 = mono();
            stopped_ns += t1 - t0;
            ++stalls;
            log.line("stall %lld %.3f", (long long)t0, double(t1 - t0) / double(kMilli));
        }
    }

    // Tries 100 times, 20 ms apart, so about 2 s for a file that is late or still empty; 0 when
    // nothing came. Values of 1 and below are passed over, since kill gives 0 and negative numbers
    // a wider meaning than one process.
    static pid_t read_pid(const std::string& path) {
        for (int i = 0; i < 100; ++i) {
            if (std::FILE* f = std::fopen(path.c_str(), "r")) {
                long v = 0;
                const int got = std::fscanf(f, "%ld", &v);
                std::fclose(f);
                if (got == 1 && v > 1) return pid_t(v);
            }
            usleep(20'000);
        }
        return 0;
    }
};

// The far end closed by the program (after it had been opened).
bool far_end_closed(int master) {
    // No events are asked for, as poll reports POLLHUP regardless; the timeout of 0 makes this a
    // look and not a wait.
    pollfd p{master, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    Log log(o.log_path);
    std::FILE* out = nullptr;
    if (!o.out_path.empty()) {
        out = std::fopen(o.out_path.c_str(), "wb");
        if (!out) {
            std::fprintf(stderr, "pty_feed: %s: %s\n", o.out_path.c_str(), std::strerror(errno));
            return 2;
        }
        // With a buffer of 1 MiB most writes to the file are only a copy in memory, which keeps
        // the disk out of the paced loop. It must be set before the first write to the file.
        std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    }
    std::FILE* summary = nullptr;
    if (!o.summary_path.empty() && !(summary = std::fopen(o.summary_path.c_str(), "w"))) {
        std::fprintf(stderr, "pty_feed: %s: %s\n", o.summary_path.c_str(), std::strerror(errno));
        return 2;
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, on_signal);
    // A reader that closes our stdout would otherwise kill the feeder in the middle of a run.
    signal(SIGPIPE, SIG_IGN);

    // 1. The pty, raw on this side too, and the far end's path.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // The far end cannot be opened before unlockpt, so all three calls have to succeed before its
    // path is printed.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::fprintf(stderr, "pty_feed: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 4;
    }
    termios t{};
    if (tcgetattr(master, &t) == 0) {
        // On Linux both ends share these settings. cfmakeraw clears ICANON and PARMRK alike, so
        // after this it is PARMRK, set by the program, that tells the loop below the port has been
        // set up.
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    std::printf("%s\n", ptsname(master));
    // stdout into a pipe is buffered, and a script waiting for the path would wait on while the
    // feeder waits for the program.
    std::fflush(stdout);

    // 2. Until the program has set its end up as a port: looked at every
    // 100 us, so the moment is known to a fraction of a millisecond.
    const Nanos give_up = mono() + Nanos(o.raw_timeout * double(kSecond));
    Nanos previous = mono(), detected = 0;
    for (;;) {
        const Nanos now = mono();
        termios s{};
        if (tcgetattr(master, &s) == 0 && !(s.c_lflag & ICANON) && (s.c_iflag & PARMRK)) {
            detected = now;
            break;
        }
        // Asked after the look, so even --raw-timeout 0 gets one look at the port.
        if (now > give_up) {
            std::fprintf(stderr, "pty_feed: %s was not set raw within %g s\n", ptsname(master),
                         o.raw_timeout);
            return 3;
        }
        // The last look that failed: the port was set up somewhere between previous and detected,
        // and the log gives both.
        previous = now;
        usleep(100);
    }
    log.line("raw %lld %lld %lld", (long long)detected, (long long)previous, (long long)real());
    sleep_until(detected + o.delay_ms * kMilli);

    // 3. The stream.
    Stream stream(o);
    // The lead byte comes on top of the timed stream: 11520 bytes/s for 10 s make 115200, or
    // 115201 with --lead.
    const std::uint64_t total =
        std::uint64_t(std::llround(o.rate * o.seconds)) + (o.lead_ms >= 0 ? 1 : 0);
    std::uint64_t switch_bytes = 0;
    if (o.switch_ms > 0) {
        const double b = o.rate * double(o.switch_ms) / 1000.0;
        // Whole writes, rounded up and never none: at 1000 bytes/s, 10 ms and a chunk of 4, b is
        // 10, which takes 3 writes, so a block is 12 bytes.
        switch_bytes = std::max<std::uint64_t>(1, std::uint64_t(std::ceil(b / double(o.chunk)))) *
                       std::uint64_t(o.chunk);
    }
    std::vector<std::uint8_t> buf(std::size_t(o.chunk));
    // sent counts the lead byte and serves as the index into the feed; stream_sent leaves it out
    // and serves for the deadlines and the rate.
    std::uint64_t sent = 0, stream_sent = 0;
    Nanos behind_max = 0, full_ns = 0;
    bool closed = false;
    int value = -1;  // switch mode: the value being sent
    std::string failure;

    Nanos start = mono();
    log.line("start %lld %lld", (long long)start, (long long)real());
    Staller staller;
    std::thread stall_thread;
    if (o.stall_pid || !o.stall_pid_file.empty())
        stall_thread = std::thread([&] { staller.run(o, start, log); });

    // Writes all of buf[0, n), waiting while the pty is full.
    auto write_all = [&](std::size_t n) {
        // The count returned can be short of n when the far end closed or the write failed; closed
        // or failure then says which, and the sending loop ends on either.
        std::size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(master, buf.data() + done, n - done);
            if (w > 0) {
                done += std::size_t(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) {
                // On Linux a write to the master gives EIO once the far end is closed, which is a
                // normal end of the run and not a failure.
                if (errno == EIO)
                    closed = true;
                else
                    failure = std::string("write: ") + std::strerror(errno);
                return done;
            }
            // Reached when the pty took nothing. The wait is cut at 100 ms and the write tried
            // again; the time spent adds to full_ns, which tells a slow reader from a slow feeder
            // in the report.
            const Nanos t0 = mono();
            pollfd p{master, POLLOUT, 0};
            poll(&p, 1, 100);
            full_ns += mono() - t0;
            if (p.revents & POLLHUP) {
                closed = true;
                return done;
            }
        }
        return done;
    };

    auto fill = [&](std::size_t n, std::uint64_t first_index) {
        for (std::size_t i = 0; i < n; ++i) {
            if (switch_bytes) {
                // With blocks of 12, indexes 0 to 11 give 0x00, 12 to 23 give 0xFF, and 24 starts
                // over with 0x00.
                const int v = ((first_index + i) / switch_bytes) % 2 ? 0xFF : 0x00;
                // value starts at -1, which is neither block value, so the first block is logged
                // as a switch too.
                if (v != value) {
                    value = v;
                    log.line("switch %llu %d %lld %lld", (unsigned long long)first_index + i, v,
                             (long long)mono(), (long long)real());
                }
                buf[i] = std::uint8_t(v);
            } else {
                buf[i] = stream.next();
            }
        }
    };

    if (o.lead_ms >= 0 && total > 0) {
        fill(1, 0);
        sent += write_all(1);
        if (out) std::fwrite(buf.data(), 1, 1, out);
        sleep_until(mono() + o.lead_ms * kMilli);
        // The stream's time begins anew after the pause, so neither the deadlines nor the rate
        // below include the lead byte.
        start = mono();
    }
    const std::uint64_t stream_total = total - sent;
    while (stream_sent < stream_total && !closed && failure.empty()) {
        // The moment this write is due: its first byte's share of the time.
        const Nanos due = start + Nanos(double(stream_sent) * double(kSecond) / o.rate);
        Nanos now = mono();
        // Each deadline comes from the count of bytes and not from the last write: at 1000
        // bytes/s, byte 8 is due 8 ms after start. After a delay the writes go out without
        // sleeping until they have caught up.
        if (now < due) {
            sleep_until(due);
            now = mono();
        }
        // Measured after the sleep, so it includes waking late as well as time lost in earlier
        // writes.
        behind_max = std::max(behind_max, now - due);
        // The last write may be shorter: 10 bytes in chunks of 4 go out as 4, 4 and 2.
        const std::size_t n = std::size_t(
            std::min<std::uint64_t>(std::uint64_t(o.chunk), stream_total - stream_sent));
        // Filled only now, after the wait, so that a switch is logged right before its write. The
        // index is sent, lead byte included, which keeps the blocks running on from it.
        fill(n, sent);
        const std::size_t w = write_all(n);
        // Only the w bytes the pty accepted are kept, so a write cut short by a closed far end
        // leaves no unsent bytes in the file.
        if (out) std::fwrite(buf.data(), 1, w, out);
        sent += w;
        stream_sent += w;
        // A program that has ended no longer reads; polled now and then.
        if ((stream_sent / std::uint64_t(o.chunk)) % 64 == 0 && far_end_closed(master))
            closed = true;
    }
    const Nanos stop = mono();
    log.line("stop %lld %lld", (long long)stop, (long long)real());
    // The staller looks at this only when it wakes, so the join can take up to a period of the
    // stops. It has to come before the report, which reads the staller's figures.
    staller.done = true;
    if (stall_thread.joinable()) stall_thread.join();
    if (out) std::fclose(out);

    // 4. The far end may still be reading what is in the pty.
    for (Nanos end = stop + o.hold_ms * kMilli; !closed && mono() < end;) {
        if (far_end_closed(master)) break;
        usleep(10'000);
    }
    // Closing the master hangs up the far end, which is why the loop above gives the program time
    // to read first.
    close(master);

    const double seconds = double(stop - start) / double(kSecond);
    const double got_rate = seconds > 0 ? double(stream_sent) / seconds : 0;
    // Kept: every byte sent (or every byte until the program closed its
    // end), the last no later than two writes' time (or 10 ms) after it was due.
    const double planned = double(stream_sent) / o.rate;
    // A chunk of 1 at 1000 bytes/s would allow only 2 ms, so the 10 ms apply; a chunk of 100 at
    // that rate allows 200 ms.
    const double slack = std::max(0.010, 2.0 * double(o.chunk) / o.rate);
    const bool kept = (closed || stream_sent == stream_total) && seconds <= planned + slack;
    if (summary) {
        std::fprintf(
            summary,
            "sent %llu\nasked %llu\nseconds %.6f\nrate %.3f\nbehind_max_ms %.3f\nfull_ms %.3f\n"
            "kept %d\nfar_end_closed %d\nstalls %ld\nstopped_ms %.3f\nraw_mono_ns %lld\n"
            "raw_previous_mono_ns %lld\nstart_mono_ns %lld\nstop_mono_ns %lld\n",
            (unsigned long long)sent, (unsigned long long)total, seconds, got_rate,
            double(behind_max) / double(kMilli), double(full_ns) / double(kMilli), kept ? 1 : 0,
            closed ? 1 : 0, staller.stalls, double(staller.stopped_ns) / double(kMilli),
            (long long)detected, (long long)previous, (long long)start, (long long)stop);
        std::fclose(summary);
    }
    std::printf(
        "pty_feed: sent %llu of %llu bytes, %llu in %.3f s of stream: %.1f bytes/s (asked %g); "
        "behind at most %.3f ms, pty full %.1f ms; %s%s",
        (unsigned long long)sent, (unsigned long long)total, (unsigned long long)stream_sent,
        seconds, got_rate, o.rate, double(behind_max) / double(kMilli),
        double(full_ns) / double(kMilli), kept ? "rate kept" : "could not keep the rate",
        closed ? "; the far end closed" : "");
    if (o.stall_pid || !o.stall_pid_file.empty())
        std::printf("; %ld stops, %.1f ms stopped", staller.stalls,
                    double(staller.stopped_ns) / double(kMilli));
    std::printf("\n");
    // A program that closed its end early is no fault of the pacing, so only the line above
    // mentions it.
    if (!kept && !closed)
        std::fprintf(stderr,
                     "pty_feed: could not keep %g bytes/s: %.1f bytes/s, pty full for %.1f ms\n",
                     o.rate, got_rate, double(full_ns) / double(kMilli));
    // A stop that could not be made is reported but leaves the exit status alone; only a failed
    // write changes it, and only after the summary is written.
    if (!staller.problem.empty()) std::fprintf(stderr, "pty_feed: %s\n", staller.problem.c_str());
    if (!failure.empty()) {
        std::fprintf(stderr, "pty_feed: %s\n", failure.c_str());
        return 4;
    }
    return 0;
}
