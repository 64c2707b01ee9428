// pty_feed's command line: its usage text and the reading of each option.
#include "options.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace pty_feed {
namespace {

// The defaults quoted here are plain text, not taken from Options, so a default changed there must
// be changed here too.
const char kUsage[] =
    "usage: pty_feed --rate BYTES_PER_S [options]\n"
    "Opens a pseudo-terminal, prints the path of its far end on stdout, waits until a\n"
    "program has set that end raw (no canonical input, line errors marked), then sends\n"
    "for a while at the given rate and ends with a summary line on stdout.\n"
    "\n"
    "  --rate N           bytes per second (required)\n"
    "  --seconds S        how long to send (decimal; default 10)\n"
    "  --chunk N          bytes per write (default 1); writes are paced by absolute\n"
    "                     deadlines, so the mean rate holds even after a late one;\n"
    "                     --chunk MIN-MAX: each write of a size drawn evenly from MIN\n"
    "                     to MAX (by the seed), as a USB device's packets come\n"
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

// Callers rely on this not returning: to_long and to_double would otherwise go on to hand back the
// refused value, and parse() would read past the last argument.
[[noreturn]] void bad(const std::string& what) {
    std::fprintf(stderr, "pty_feed: %s (see pty_feed --help)\n", what.c_str());
    std::exit(2);
}

// Takes the whole text as one decimal number, low and high included. from_chars skips no blanks
// and accepts no plus sign, so " 5" and "+5" are refused.
long to_long(std::string_view name, const char* text, long low, long high) {
    long v = 0;
    const char* end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, v);
    // Empty text and a number too large for long both set ec; "12x" gives 12 but leaves p at the
    // x, short of end.
    if (ec != std::errc() || p != end || v < low || v > high)
        bad(std::string(name) + ": expected a whole number from " + std::to_string(low) + " to " +
            std::to_string(high) + ", got \"" + text + "\"");
    return v;
}

double to_double(std::string_view name, const char* text, double low, double high) {
    char* end = nullptr;
    // strtod reports overflow through errno and does not clear it on success, so a stale value
    // would make a good number look bad.
    errno = 0;
    const double v = std::strtod(text, &end);
    // Empty text needs its own test, since strtod then leaves end at the terminator just as after
    // a full number. isfinite is what stops "nan", for which both range comparisons are false.
    if (!*text || *end || errno || !std::isfinite(v) || v < low || v > high) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        bad(std::string(name) + ": expected a number from " + range + ", got \"" + text + "\"");
    }
    return v;
}

// N, or MIN-MAX with MIN < MAX.
void read_chunk(std::string_view name, const char* text, Options& o) {
    const std::string_view t = text;
    const auto dash = t.find('-');
    // Any dash makes it a range, so "-5" splits into an empty MIN and "5", and to_long refuses the
    // empty MIN.
    if (dash == std::string_view::npos) {
        o.chunk = to_long(name, text, 1, 1 << 20);
        // Clears an earlier range: --chunk 2-8 --chunk 4 ends with every write at 4 bytes.
        o.chunk_min = 0;
        return;
    }
    // Copied because to_long needs terminated strings; a pointer into the text would run on past
    // the dash.
    const std::string low(t.substr(0, dash)), high(t.substr(dash + 1));
    o.chunk_min = to_long(name, low.c_str(), 1, 1 << 20);
    // The larger size goes into chunk, which sizes the sender's buffer. 64-512 gives chunk_min 64
    // and chunk 512; 64-64 is refused because MAX must then be at least 65.
    o.chunk = to_long(name, high.c_str(), o.chunk_min + 1, 1 << 20);
}

}  // namespace

// Reads the arguments from left to right, a repeated option replacing its earlier value. Checks
// between options wait until the loop is done, so their order on the command line does not matter.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        // An option without a value has to be handled before the next argument is taken as one.
        if (a == "--pattern") {
            o.pattern = true;
            continue;
        }
        if (i + 1 >= argc) bad(std::string(a) + " needs a value");
        // The next argument is taken whatever it looks like: --out --pattern names a file
        // "--pattern" and leaves the pattern off.
        const char* v = argv[++i];
        // The lower limit of 2 for --stall-pid keeps out 0, which in Options means that no PID was
        // given, and 1, the init process.
        if (a == "--rate")
            o.rate = to_double(a, v, 1, 1e9);
        else if (a == "--seconds")
            o.seconds = to_double(a, v, 0, 1e6);
        else if (a == "--chunk")
            read_chunk(a, v, o);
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
    // to_double lets no rate below 1 through, so 0 is left only when the option was not given. The
    // sender divides by the rate.
    if (o.rate <= 0) bad("--rate is required");
    if (o.stall_pid && !o.stall_pid_file.empty())
        bad("give --stall-pid or --stall-pid-file, not both");
    if (o.switch_ms && o.chunk_min) bad("--switch rounds to writes of one size: give --chunk N");
    // Checked against the defaults too, and even when no process is to be stopped: --stall-every
    // 20 alone fails, as 30 >= 20.
    if (o.stall_ms >= o.stall_every_ms) bad("--stall-ms must be shorter than --stall-every");
    return o;
}

}  // namespace pty_feed
