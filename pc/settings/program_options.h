// The words the stand-in PC answers itself when one of them is a program's
// only argument: --help (or -h), --version and --list. The programs take
// their arguments as numbers and would run with any text (kelvor on COM2);
// these three are answered before the machine is built, so the answer needs
// no setting to be right and makes no file, and the program does not run.
// Any other command line, these words among others included, goes to the
// program as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pc/line/tty/serial_devices.h"

namespace pc {

struct OptionAnswer {
    std::string text;  // for standard output
    int status = 0;
};

// The answer for `argv` (argv[0] the program as started), or nothing when
// it is not one of the three words alone or the program is not one the
// stand-in PC knows. --list gives the serial devices under `roots` as the
// waiting line lists them, and status 1 when there is none.
std::optional<OptionAnswer> answer_option(const std::vector<std::string>& argv,
                                          const SerialRoots& roots);

}  // namespace pc
