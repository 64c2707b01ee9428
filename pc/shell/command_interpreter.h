// The stand-in PC's own command interpreter, run by system() when COMSPEC
// is not set. It knows two commands:
//   the blank command (empty or only blanks): does nothing;
//   mode COMn:baud[,parity[,data[,stop]]]  (n = 1 or 2; case does not
//     matter; baud in full or by its first two digits, 96 = 9600; parity
//     n e o m s; data 5-8; stop 1, 1.5 or 2; an empty field keeps the
//     port's value): sets the port's line parameters and prints one line,
//     "COM1: 9600,n,8,1".
// Anything else prints "Bad command or file name"; a mode command it cannot
// read prints "Invalid parameter - <text>". Both on standard output, as the
// interpreter's own output.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pc/line/line_source.h"

namespace pc {

struct ModeCommand {
    int com = 1;  // 1 or 2
    LineFormat format;
};

// Parses the arguments of "mode" (the text after the word), given the
// port's current format for fields left out. Nothing when it cannot.
std::optional<ModeCommand> parse_mode(std::string_view args,
                                      const std::function<LineFormat(int)>& current);

// What the interpreter does to a port.
struct PortControl {
    std::function<LineFormat(int com)> current;
    std::function<void(int com, const LineFormat&)> set;
};

// Runs one command line; its output goes to `out`. Returns the exit code
// (0 done, 1 not understood).
int run_builtin_command(std::string_view command, const PortControl& ports, std::string& out);

// Runs `command` through the program `comspec` as `comspec /c command`, with
// no shell in between, and waits for it. Returns false when it could not be
// started.
bool run_external_interpreter(const std::string& comspec, const std::string& command);

}  // namespace pc
