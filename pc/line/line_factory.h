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
//   tcp:HOST:PORT        a raw TCP stream (net/net_line.h); HOST may be [IPv6]
//   rfc2217:HOST:PORT    a telnet connection with the COM-PORT option
//   auto                 the one USB serial device present (serial_devices.h)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pc/base/result.h"
#include "pc/line/line_source.h"
#include "pc/line/net/net_line.h"
#include "pc/line/tty/tty_line.h"

namespace pc {

// The highest rate of a simulated source of its own rate: above the fastest
// serial adapters, and as fast as the stand-in PC keeps up with in a window.
constexpr std::uint64_t kHighestSimBaud = 10'000'000;

struct PortSetting {
    enum class Kind { sim, file, script, silent, tty, network };
    Kind kind = Kind::sim;
    bool seeded = false;
    std::uint64_t seed = 0;
    std::uint32_t baud = 0;  // sim only: its own rate, 0 = the port's
    std::string path;        // file, tty
    bool auto_pick = false;  // tty: the one USB serial device, found when the port opens
    std::string script;      // script: the items
    NetAddress address;      // network
};

// The setting, or for a malformed one what was expected.
Result<PortSetting> parse_port_setting(std::string_view text);

// Makes the back end. A file that cannot be opened, a path that is no
// terminal, or `auto` with no single USB serial device fails, naming the
// file or device and the reason, e.g. "/dev/null: no serial device (not a
// terminal); ..." (for stderr, possibly several lines); the port then takes
// make_stand_in_line. A device that is missing or held is waited for
// (tty/tty_line.h). Problems met later come from the line's take_problem().
// `tty` is for a device.
Result<std::unique_ptr<LineSource>> make_line(const PortSetting& setting, const LineFormat& initial,
                                              const TtyOptions& tty = {});

// What stands in for a line make_line could not make: a silent line that
// says so ("silent line in place of /dev/null").
std::unique_ptr<LineSource> make_stand_in_line(const PortSetting& setting);

}  // namespace pc
