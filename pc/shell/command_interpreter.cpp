// The stand-in PC's command interpreter: the mode command, and handing a
// command to an outside interpreter named by COMSPEC.
#include "pc/shell/command_interpreter.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "pc/text/reading.h"

extern char** environ;

namespace pc {
namespace {

using text::equals_ignoring_case;
using text::is_blank;
using text::lower;
using text::read_whole;
using text::trim;

constexpr std::uint32_t kHighestBaud = 4'000'000;

// Operators type the first two digits of the common rates; every other
// number is taken as the rate itself.
std::optional<std::uint32_t> parse_baud(std::string_view text) {
    struct Abbreviation {
        std::string_view typed;
        std::uint32_t baud;
    };
    static constexpr Abbreviation kAbbreviations[] = {
        {"11", 110},  {"15", 150},  {"30", 300},  {"60", 600},   {"12", 1200},
        {"24", 2400}, {"48", 4800}, {"96", 9600}, {"19", 19200},
    };
    for (const auto& a : kAbbreviations) {
        if (text == a.typed) return a.baud;
    }
    const auto baud = read_whole(text, kHighestBaud);
    if (!baud || *baud == 0) return std::nullopt;
    return std::uint32_t(*baud);
}

std::optional<char> parse_parity(std::string_view text) {
    if (text.size() != 1) return std::nullopt;
    char p = lower(text[0]);
    switch (p) {
        case 'n':
        case 'e':
        case 'o':
        case 'm':
        case 's': return p;
        default: return std::nullopt;
    }
}

std::optional<int> parse_data_bits(std::string_view text) {
    if (text.size() != 1 || text[0] < '5' || text[0] > '8') return std::nullopt;
    return text[0] - '0';
}

// The stop field as typed: 1, 2, or 3 for "1.5" (which the UART can only
// give with 5 data bits, and gives by its 2-stop-bit setting).
constexpr int kOneAndAHalf = 3;

std::optional<int> parse_stop_field(std::string_view text) {
    if (text == "1") return 1;
    if (text == "2") return 2;
    if (text == "1.5") return kOneAndAHalf;
    return std::nullopt;
}

// Splits "COMn[:| ]rest" into the port number and the rest.
std::optional<std::pair<int, std::string_view>> split_port(std::string_view args) {
    if (args.size() < 4 || !equals_ignoring_case(args.substr(0, 3), "com")) return std::nullopt;
    const char n = args[3];
    if (n != '1' && n != '2') return std::nullopt;
    std::string_view rest = args.substr(4);
    // "com12" is not COM1 with a rate of 2: the port name must end here.
    if (!rest.empty() && rest.front() != ':' && !is_blank(rest.front())) return std::nullopt;
    rest = trim(rest);
    if (!rest.empty() && rest.front() == ':') rest = trim(rest.substr(1));
    return std::pair{n - '0', rest};
}

std::vector<std::string_view> split_fields(std::string_view list) {
    std::vector<std::string_view> fields = text::fields(list, ',');
    for (std::string_view& field : fields) field = trim(field);
    return fields;
}

const char* stop_text(const LineFormat& f) {
    if (f.stop_bits == 1) return "1";
    return f.data_bits == 5 ? "1.5" : "2";
}

std::string describe_mode(const ModeCommand& mode) {
    const LineFormat& f = mode.format;
    return "COM" + std::to_string(mode.com) + ": " + std::to_string(f.baud) + "," +
           std::string(1, f.parity) + "," + std::to_string(f.data_bits) + "," + stop_text(f) + "\n";
}

}  // namespace

// "com1" or "com1:" alone is accepted and changes nothing: every field is
// empty, so the command reports the port's current settings.
std::optional<ModeCommand> parse_mode(std::string_view args,
                                      const std::function<LineFormat(int)>& current) {
    const auto port = split_port(trim(args));
    if (!port) return std::nullopt;
    ModeCommand mode;
    mode.com = port->first;
    if (current) mode.format = current(mode.com);

    const std::string_view settings = port->second;
    if (settings.empty()) return mode;
    const auto fields = split_fields(settings);
    if (fields.size() > 4) return std::nullopt;

    if (!fields[0].empty()) {
        const auto baud = parse_baud(fields[0]);
        if (!baud) return std::nullopt;
        mode.format.baud = *baud;
    }
    if (fields.size() > 1 && !fields[1].empty()) {
        const auto parity = parse_parity(fields[1]);
        if (!parity) return std::nullopt;
        mode.format.parity = *parity;
    }
    if (fields.size() > 2 && !fields[2].empty()) {
        const auto data = parse_data_bits(fields[2]);
        if (!data) return std::nullopt;
        mode.format.data_bits = *data;
    }
    if (fields.size() > 3 && !fields[3].empty()) {
        const auto stop = parse_stop_field(fields[3]);
        if (!stop) return std::nullopt;
        if (*stop == kOneAndAHalf && mode.format.data_bits != 5) return std::nullopt;
        mode.format.stop_bits = *stop == 1 ? 1 : 2;
    }
    return mode;
}

int run_builtin_command(std::string_view command, const PortControl& ports, std::string& out) {
    const std::string_view line = trim(command);
    if (line.empty()) return 0;

    std::size_t word_end = 0;
    while (word_end < line.size() && !is_blank(line[word_end])) ++word_end;
    const std::string_view word = line.substr(0, word_end);
    const std::string_view args = trim(line.substr(word_end));

    if (!equals_ignoring_case(word, "mode")) {
        out += "Bad command or file name\n";
        return 1;
    }
    if (args.empty()) {
        out += "Required parameter missing\n";
        return 1;
    }
    const auto mode = parse_mode(args, ports.current);
    if (!mode) {
        out += "Invalid parameter - ";
        out += args;
        out += '\n';
        return 1;
    }
    if (ports.set) ports.set(mode->com, mode->format);
    out += describe_mode(*mode);
    return 0;
}

// Whether the program ran is told by the spawn call alone: the C library
// here starts the child with a vfork-style clone and reports a failed exec
// as the spawn's own error. An exit status of 127 after a successful spawn
// is therefore the interpreter's own answer (a POSIX shell uses it for "no
// such command"), and the interpreter did start.
bool run_external_interpreter(const std::string& comspec, const std::string& command) {
    if (comspec.empty()) return false;
    std::string program = comspec;
    std::string switch_c = "/c";
    std::string text = command;
    char* argv[] = {program.data(), switch_c.data(), text.data(), nullptr};

    pid_t pid = -1;
    const bool search_path = comspec.find('/') == std::string::npos;
    const int spawned = search_path
                            ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ)
                            : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (spawned != 0) return false;

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // ECHILD: someone reaps children for us (SIGCHLD ignored); it ran.
        if (errno != EINTR) break;
    }
    return true;
}

}  // namespace pc
