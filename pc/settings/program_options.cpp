// The stand-in PC's own answers to --help, --version and --list.
#include "pc/settings/program_options.h"

#include <string_view>

namespace pc {
namespace {

// One row for each program that has answers of its own. The views point at string literals, so a
// row owns no memory and can be constexpr; answer_option copies the text into a std::string of its
// own.
struct Program {
    std::string_view name;
    std::string_view what;   // one line: what the program does
    std::string_view usage;  // its command line, and what the arguments mean
};

// Searched by name in known_program. A program without a row here gets nothing from answer_option,
// not even for --help. Each usage text must end with a line break, because kOptions is appended
// directly behind it.
constexpr Program kPrograms[] = {
    {"kelvor",
     "kelvor, the byte monitor: the received bytes one per key press (Escape: a live\n"
     "histogram; Space resets it, Escape ends it).\n",
     "usage: kelvor [port]        port 1 = COM1, anything else COM2; a device\n"
     "                            (/dev/ttyACM0): COM2, read from it\n"},
    {"orvane",
     "orvane, the random-walk experiment: paced trials on bit 2 of each received\n"
     "byte, then the number of trials, the deviation and its Z score.\n",
     "usage: orvane <com> <number of trials> <msec between trials>\n"
     "                            com 1 = COM1, anything else COM2; a device\n"
     "                            (/dev/ttyACM0): COM2, read from it\n"},
};

// What both programs share: the three words, and the settings of the PC
// they run on.
constexpr std::string_view kOptions =
    "       %s --help | -h   this text\n"
    "       %s --version     the version\n"
    "       %s --list        the serial devices present (status 1: none)\n";

// Goes through with_name like kOptions, so each %s in it becomes the program's name and a literal
// %s can't be shown. The leading empty line sets the block apart from the option lines before it.
constexpr std::string_view kSettings =
    "\n"
    "Settings of the stand-in PC, from the environment:\n"
    "  PC_COM1, PC_COM2  what feeds the port: sim (default), sim:seed=N, sim:baud=N,\n"
    "                    file:PATH, silent, auto (the one USB serial device), a\n"
    "                    device path such as /dev/ttyUSB0, tcp:HOST:PORT (raw) or\n"
    "                    rfc2217:HOST:PORT (a remote serial port over telnet)\n"
    "  PC_WAIT           SECONDS a missing, held or lost device (auto: a USB serial\n"
    "                    device to be plugged in) is waited for (default without\n"
    "                    end; 0 not at all), then status 69; at start, before the\n"
    "                    program first uses the port\n"
    "  PC_DISPLAY        window, terminal (the picture in this terminal) or\n"
    "                    headless; by default a window where there is a display,\n"
    "                    else the terminal, else headless (no picture: keep it\n"
    "                    with PC_DISPLAY=headless PC_SNAPSHOT=kelvor.png);\n"
    "                    PC_SCALE=N the window's size\n"
    "  PC_SNAPSHOT       PATH.png: the picture as shown\n"
    "  PC_CAPTURE        PATH: every byte the port delivers, raw\n"
    "  PC_TRANSCRIPT     PATH: the screen's text as data\n"
    "  PC_TRACE          PATH: one line per platform event; PC_TRACE_FORM=compact\n"
    "                    folds identical port accesses in a row into one line\n"
    "  PC_STATS          PATH: the run's figures, at exit\n"
    "  PC_JOURNAL        PATH: one line of JSON per run, appended at exit (a run\n"
    "                    ended by a fault or a kill too: only a line torn by\n"
    "                    kill -9 is lost, never the next one)\n"
    "  PC_HEALTH         the source's health tests: off, H or H,alpha=2^-N (default\n"
    "                    8,alpha=2^-45: the characters and, at H = 8, each bit);\n"
    "                    a run whose source raised an alarm ends with status 65\n"
    "  PC_STOP           SECONDS: the run ends then, as Escape ends it\n"
    "  PC_LOCK_DIR       DIR: the devices' lock files, in place of /run/lock\n"
    "  PC_CLOCK, PC_KEYS, PC_DEVICE_ROOT: for tests\n"
    "\n"
    "More in %s(1): man %s\n";

// `format` with every %s as `name`.
std::string with_name(std::string_view format, std::string_view name) {
    // Plain replacement, not printf: the number of %s need not match anything, and the inserted
    // name is not searched for %s in turn.
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // At the last character substr yields one character instead of two, so a closing percent
        // sign can't match and is copied as it is.
        if (format.substr(i, 2) == "%s") {
            out += name;
            // Steps over the s; the loop's own increment steps over the percent sign.
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// Matches on the last part of the path, so ./kelvor and /usr/bin/kelvor both find the row of
// kelvor. The match is exact, case included. The returned pointer is into kPrograms, so it stays
// valid for the whole run.
const Program* known_program(const std::string& argv0) {
    const auto slash = argv0.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(argv0)
                                      : std::string_view(argv0).substr(slash + 1);
    for (const Program& p : kPrograms)
        if (p.name == name) return &p;
    return nullptr;
}

}  // namespace

std::optional<OptionAnswer> answer_option(const std::vector<std::string>& argv,
                                          const SerialRoots& roots) {
    // The program and exactly one word: "kelvor --help" has size 2 and goes on, "kelvor" alone and
    // "kelvor --help 1" do not. The test also makes argv[0] and argv[1] valid below.
    if (argv.size() != 2) return std::nullopt;
    const Program* program = known_program(argv[0]);
    if (!program) return std::nullopt;
    const std::string& word = argv[1];
    if (word == "--help" || word == "-h")
        return OptionAnswer{std::string(program->what) + "\n" + std::string(program->usage) +
                                with_name(kOptions, program->name) +
                                with_name(kSettings, program->name),
                            0};
    if (word == "--version")
        return OptionAnswer{std::string(program->name) + " " + PC_VERSION + "\n", 0};
    // The devices are looked up for this word only. Text and status come from the same list, so
    // they agree: an empty list still prints its description, with status 1.
    if (word == "--list") {
        const auto devices = list_serial_devices(roots);
        return OptionAnswer{describe_serial_devices(devices) + "\n", devices.empty() ? 1 : 0};
    }
    // A single word of another kind, such as a port number, is left to the program.
    return std::nullopt;
}

}  // namespace pc
