// Reading the stand-in PC's settings.
#include "pc/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "pc/line/tty/device_path.h"
#include "pc/text/reading.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

// The settings that name a file to write, in the order their files are
// checked against each other (files_named): where the path goes, and what
// the message of an empty (or, for the snapshot, not a .png) value asks for.
struct PathSetting {
    const char* name;
    // A pointer to member, so that one loop can fill the field in read_settings and another can
    // read it back in files_named.
    std::string Settings::*path;
    const char* expected;
    bool snapshot;  // PATH.png, PATH-2.png, ...
};
// A new output path needs a row here and a field in Settings; reading it and listing it for the
// file check then follow. The order also decides which of several bad paths is reported, since
// read_settings stops at the first.
const PathSetting kPathSettings[] = {
    {"PC_TRACE", &Settings::trace_path, "expected the path of the trace file to write", false},
    {"PC_TRANSCRIPT", &Settings::transcript_path,
     "expected the path of the transcript file to write", false},
    {"PC_CAPTURE", &Settings::capture_path,
     "expected the path of a new file to capture the line's bytes in", false},
    {"PC_STATS", &Settings::stats_path,
     "expected the path of the file to write the run's figures to", false},
    {"PC_JOURNAL", &Settings::journal_path, "expected the path of the journal to append the run to",
     false},
    {"PC_SNAPSHOT", &Settings::snapshot_path, "expected the path of a .png file to write", true},
};

// Returns false for a malformed value and then leaves the settings untouched. Plain "virtual"
// keeps the default call cost; "virtual:cost=500" sets it to 500 nanoseconds, with one second as
// the upper limit.
bool parse_clock(std::string_view v, Settings& s) {
    if (v.empty() || v == "real") {
        s.virtual_clock = false;
        return true;
    }
    if (v == "virtual") {
        s.virtual_clock = true;
        return true;
    }
    constexpr std::string_view prefix = "virtual:cost=";
    if (!v.starts_with(prefix)) return false;
    const auto cost = text::read_whole(v.substr(prefix.size()), kSecond);
    if (!cost) return false;
    s.virtual_clock = true;
    s.call_cost = Nanos(*cost);
    return true;
}

// Seconds, written as the times of scripts are (whole, or with up to six
// decimals), as nanoseconds; nothing when malformed or beyond the clock's range.
std::optional<Nanos> read_seconds(std::string_view v) {
    // The text is read as if it were milliseconds and then scaled by 1000: "2.5" comes back as
    // 2,500,000 ns, which becomes 2,500,000,000 ns, or 2.5 seconds. The limit is divided by 1000
    // before the comparison so that the multiplication can't overflow.
    const auto millis = text::read_millis(v);
    if (!millis || *millis > text::kLongestTime / 1000) return std::nullopt;
    return *millis * 1000;
}

}  // namespace

SerialRoots read_device_roots(const Environment& env) {
    SerialRoots roots;
    // An empty value counts as unset and keeps the default roots. With PC_DEVICE_ROOT=/tmp/t the
    // devices are looked for in /tmp/t/sys and /tmp/t/dev.
    if (const char* v = env("PC_DEVICE_ROOT"); v && *v) {
        roots.sys = std::string(v) + "/sys";
        roots.dev = std::string(v) + "/dev";
    }
    return roots;
}

// Stops at the first malformed setting, so only one is reported per start. Whether an empty value
// means "not set" or is an error differs from setting to setting, as the branches below show.
Result<Settings> read_settings(const Environment& env) {
    Settings s;
    s.device_roots = read_device_roots(env);
    // Gives each message the same NAME=value: expected form. Inside this function the lambda hides
    // pc::fail, hence the qualified call in its body.
    auto fail = [](const char* name, std::string_view value, const std::string& expected) {
        return pc::fail(std::string(name) + "=" + shown(value) + ": " + expected);
    };

    const char* com_names[2] = {"PC_COM1", "PC_COM2"};
    for (int i = 0; i < 2; ++i) {
        const char* v = env(com_names[i]);
        // Unset and empty both keep the port's default source.
        if (!v || !*v) continue;
        auto port = parse_port_setting(v);
        if (!port) return fail(com_names[i], v, port.why());
        s.com[i] = *port;
    }
    if (const char* v = env("PC_CLOCK")) {
        if (!parse_clock(v, s))
            return fail("PC_CLOCK", v, "expected real, virtual or virtual:cost=NS");
    }
    // Only an unset variable leaves the keys empty; an empty value still goes through the script
    // parser.
    if (const char* v = env("PC_KEYS")) {
        auto keys = parse_key_script(v);
        if (!keys) return fail("PC_KEYS", v, keys.why());
        s.keys = std::move(*keys);
    }
    for (const PathSetting& path : kPathSettings) {
        const char* v = env(path.name);
        if (!v) continue;
        const std::string_view p = v;
        // Unlike for the ports, an empty value is an error here. A snapshot path needs at least
        // one character before ".png", so ".png" alone is refused; snapshot_name relies on the
        // ending when it cuts off four characters.
        if (p.empty() || (path.snapshot && (p.size() <= 4 || !p.ends_with(".png"))))
            return fail(path.name, v, path.expected);
        s.*path.path = v;
    }
    if (const char* v = env("PC_TRACE_FORM")) {
        const std::string_view form = v;
        if (form == "compact") {
            s.trace_form = TraceForm::compact;
        } else if (!form.empty() && form != "exact") {
            // An empty value or "exact" gets past this test and keeps the default form.
            return fail("PC_TRACE_FORM", v,
                        "expected exact (every event a line) or compact (runs of identical port "
                        "accesses as one line with a count)");
        }
    }
    if (const char* v = env("PC_DISPLAY")) {
        std::string_view d = v;
        if (d == "headless") {
            s.display = DisplayKind::headless;
        } else if (d == "terminal") {
            s.display = DisplayKind::terminal;
        } else if (d == "window") {
            s.display = DisplayKind::window;
        } else if (!d.empty()) {
            // An empty value is not an error: display then stays without a value, which leaves the
            // choice to be made later.
            return fail("PC_DISPLAY", v, "expected window, terminal or headless");
        }
    }
    if (const char* v = env("PC_SCALE")) {
        const auto scale = text::read_whole(v, 8);
        if (!scale || *scale < 1)
            return fail(
                "PC_SCALE", v,
                "expected a whole number from 1 to 8 (the window's size in 640 x 480 steps)");
        s.window_scale = int(*scale);
    }
    if (const char* v = env("PC_WAIT")) {
        const auto limit = read_seconds(v);
        if (!limit)
            return fail("PC_WAIT", v,
                        "expected the seconds a missing or held device is waited for (0: not at "
                        "all), e.g. 10 or 2.5");
        // Zero is valid and means no waiting, so it must stay distinct from an unset limit, which
        // means waiting without end. That is why the field is optional.
        s.wait_limit = *limit;
        s.wait_text = v;
    }
    if (const char* v = env("PC_STOP")) {
        const auto stop = read_seconds(v);
        // Zero is refused here, unlike for PC_WAIT: a run has to last some time before it can be
        // ended.
        if (!stop || *stop == 0)
            return fail("PC_STOP", v,
                        "expected the seconds after the start at which the run ends, more "
                        "than 0, e.g. 600 or 2.5");
        s.stop_at = *stop;
        s.stop_text = v;
    }
    if (const char* v = env("PC_LOCK_DIR")) {
        struct stat st {};
        // The folder is only checked here, as Settings has no field for it. stat follows symbolic
        // links, so a link to a folder is accepted.
        if (!*v || ::stat(v, &st) != 0 || !S_ISDIR(st.st_mode))
            return fail("PC_LOCK_DIR", v,
                        "expected the folder, one that is there, for the serial devices' lock "
                        "files");
    }
    if (const char* v = env("PC_HEALTH")) {
        auto health = parse_health_setting(v);
        if (!health) return fail("PC_HEALTH", v, health.why());
        s.health = *health;
    }
    return s;
}

// Changes only settings.com[1], and only on the last path. As it overwrites that field, it has to
// work on settings that have already been read.
std::optional<std::string> take_device_argument(const std::vector<std::string>& argv,
                                                const Environment& env, Settings& settings) {
    if (argv.size() < 2) return std::nullopt;
    const std::string& arg = argv[1];
    struct stat st {};
    // A path under /dev/ counts even when nothing is there, so a device not yet plugged in can be
    // named. Elsewhere the argument must contain a slash and be an existing character device; a
    // bare word such as "1" is never looked up as a file in the current folder.
    const bool device =
        arg.starts_with("/dev/") || (arg.find('/') != std::string::npos &&
                                     ::stat(arg.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
    if (!device) return std::nullopt;
    // An explicit PC_COM2 wins over the argument. The settings stay as they are, and the returned
    // line tells the user which source is read.
    if (const char* set = env("PC_COM2"); set && *set)
        return "the argument " + shown_path(arg) + " names a device, but " +
               shown_setting("PC_COM2", set) + " is set: COM2 reads from that";
    auto port = parse_port_setting(arg);
    // The port parser has the last word: an argument it refuses, or reads as another kind of
    // source, is treated as naming no device.
    if (!port || port->kind != PortSetting::Kind::tty) return std::nullopt;
    settings.com[1] = *port;
    return "COM2 reads from " + shown_path(arg) +
           ", the device the argument names (as PC_COM2=" + shown_path(arg) + " would)";
}

// Checks COM1 before COM2 and returns the first failure. Only device paths and file: sources are
// looked at; the other kinds pass without a check.
Status check_port_sources(const Settings& settings) {
    const char* names[2] = {"PC_COM1", "PC_COM2"};
    for (int i = 0; i < 2; ++i) {
        const PortSetting& port = settings.com[i];
        // With auto_pick there is no path to judge yet, as the device is still to be found.
        if (port.kind == PortSetting::Kind::tty && !port.auto_pick) {
            if (const Status device = could_be_serial_device(port.path); !device)
                return fail(shown_setting(names[i], port.path) + ": " + device.why());
        }
        if (port.kind != PortSetting::Kind::file) continue;
        // Not blocking: opening a pipe for reading would wait for its writer.
        std::string why;
        // Opening the file, rather than only looking it up, also shows whether this process may
        // read it.
        const int fd = ::open(port.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0) {
            // Taken right after the failed open, before another call can change errno.
            why = std::strerror(errno);
        } else if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            // Opening a directory read-only succeeds, so it needs this test of its own.
            why = "is a directory";
        }
        // The descriptor served the check only and is closed on the good path and the directory
        // path alike.
        if (fd >= 0) ::close(fd);
        if (why.empty()) continue;
        return fail(std::string(names[i]) + "=file:" + shown_path(port.path) + ": " +
                    shown_path(port.path) + ": " + why +
                    " (file: replays a recorded file, which must exist and be readable)");
    }
    return {};
}

// Lists the outputs first, in table order, then the replayed files. The first flag is true for a
// file to be written and false for one to be read; the second marks a snapshot, whose path stands
// for a series of names.
std::vector<NamedFile> files_named(const Settings& s) {
    std::vector<NamedFile> named;
    for (const PathSetting& path : kPathSettings)
        if (!(s.*path.path).empty())
            named.push_back({path.name, s.*path.path, true, path.snapshot});
    const char* com_names[2] = {"PC_COM1", "PC_COM2"};
    for (int i = 0; i < 2; ++i)
        if (s.com[i].kind == PortSetting::Kind::file)
            named.push_back({std::string(com_names[i]) + "=file:", s.com[i].path, false, false});
    return named;
}

// Needs a path that ends in ".png", which read_settings ensures for PC_SNAPSHOT. For "run.png" and
// n = 3, the size 7 less 4 keeps "run", and the result is "run-3.png". An n of 1 or less gives the
// path unchanged.
std::string snapshot_name(const std::string& path, int n) {
    if (n <= 1) return path;
    return path.substr(0, path.size() - 4) + "-" + std::to_string(n) + ".png";
}

}  // namespace pc
