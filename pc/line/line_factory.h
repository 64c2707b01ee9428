// Picks a port's line back end from its setting (PC_COM1 / PC_COM2):
//   sim                  simulated random source, system entropy
//   sim:seed=N           the same, reproducible from seed N (0 .. 2^64-1)
//   sim:baud=N           sends at N baud (1 .. kHighestSimBaud) whatever the port is set to;
//                        without it, it sends at the port's rate
//                        (options combine, each once: sim:seed=7,baud=115200)
//   file:PATH            replays the bytes of PATH at the port's rate, then silence
//   script:ITEMS         a scripted line, for tests (script_line.h)
//   silent               nothing ever arrives
//   /dev/...             a real tty (any path starting with '/')
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pc/line/line_source.h"

namespace pc {

// The highest rate of a simulated source of its own rate: above the fastest
// serial adapters, and as fast as the stand-in PC keeps up with in a window.
constexpr std::uint64_t kHighestSimBaud = 10'000'000;

struct PortSetting {
    enum class Kind { sim, file, script, silent, tty };
    Kind kind = Kind::sim;
    bool seeded = false;
    std::uint64_t seed = 0;
    std::uint32_t baud = 0;  // sim only: its own rate, 0 = the port's
    std::string path;        // file, tty
    std::string script;      // script: the items
};

// Nothing, with *error saying what was expected, for a malformed setting.
std::optional<PortSetting> parse_port_setting(std::string_view text, std::string* error);

// Makes the back end. A tty or file that cannot be opened gives a silent
// line and *problem names the device or file and the reason, e.g.
// "/dev/ttyUSB0: No such file or directory" (for one line on stderr); it is
// left alone when all went well. Problems met later come from the line's
// take_problem().
std::unique_ptr<LineSource> make_line(const PortSetting& setting, const LineFormat& initial,
                                      std::string* problem);

}  // namespace pc
