// Port settings: reading them and making the line they name.
#include "pc/line/line_factory.h"

#include <limits>

#include "pc/line/file_line.h"
#include "pc/line/script_line.h"
#include "pc/line/silent_line.h"
#include "pc/line/sim_line.h"
#include "pc/line/tty/tty_line.h"
#include "pc/text/reading.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

using text::read_whole;

constexpr std::string_view kExpectedSetting =
    "expected sim, sim:seed=N, sim:baud=N, file:PATH, script:ITEMS, silent, auto, a device "
    "path such as /dev/ttyUSB0, tcp:HOST:PORT or rfc2217:HOST:PORT";

// "HOST:PORT" or "[IPv6]:PORT" after tcp: or rfc2217:
Status parse_address(std::string_view kind, std::string_view text, NetAddress& address) {
    const std::string expected = std::string(kind) + ": expected " + std::string(kind) +
                                 ":HOST:PORT with PORT from 1 to 65535 (an IPv6 address in [ ])";
    const auto colon = text.rfind(':');
    if (colon == text.npos) return fail(expected);
    std::string_view host = text.substr(0, colon);
    // An IPv6 address's own colons need the brackets to tell the port from it.
    const bool bracketed = host.starts_with('[') && host.ends_with(']');
    if (bracketed) host = host.substr(1, host.size() - 2);
    const auto port = read_whole(text.substr(colon + 1), 65535);
    if (host.empty() || host.find_first_of(bracketed ? "[]/ " : "[]/ :") != host.npos || !port ||
        *port == 0)
        return fail(expected + ", not \"" + shown(text) + "\"");
    address.host = std::string(host);
    address.port = std::uint16_t(*port);
    return {};
}

// "seed=7,baud=115200" into `setting`; each option at most once.
Status parse_sim_options(std::string_view options, PortSetting& setting) {
    if (options.empty()) return fail("sim: expected seed=N or baud=N after sim:");
    bool have_seed = false;
    bool have_baud = false;
    for (const std::string_view option : text::fields(options, ',')) {
        const auto equals = option.find('=');
        const std::string_view name = option.substr(0, equals);
        const std::string_view value =
            equals == option.npos ? std::string_view{} : option.substr(equals + 1);
        // A repeat counts only with an equals sign: in "seed=7,seed=8" the second option is
        // reported as given twice, while in "seed=7,seed" the bare name falls through to the
        // general message below.
        const bool repeated = (name == "seed" && have_seed) || (name == "baud" && have_baud);
        if (repeated && equals != option.npos)
            return fail("sim: \"" + shown(option) + "\": " + std::string(name) + " is given twice");
        if (name == "seed" && equals != option.npos) {
            have_seed = true;
            const auto seed = read_whole(value, std::numeric_limits<std::uint64_t>::max());
            if (!seed) {
                return fail("sim: \"" + shown(option) +
                            "\": expected seed=N with N from 0 to 18446744073709551615");
            }
            setting.seeded = true;
            setting.seed = *seed;
        } else if (name == "baud" && equals != option.npos) {
            have_baud = true;
            const auto baud = read_whole(value, kHighestSimBaud);
            // Zero is refused because PortSetting uses baud 0 for following the port's rate, so
            // "sim:baud=0" would quietly mean plain sim.
            if (!baud || *baud == 0) {
                return fail("sim: \"" + shown(option) + "\": expected baud=N with N from 1 to " +
                            std::to_string(kHighestSimBaud) + " (the highest simulated rate)");
            }
            setting.baud = std::uint32_t(*baud);
        } else {
            return fail("sim: \"" + shown(option) + "\": expected seed=N or baud=N");
        }
    }
    return {};
}

}  // namespace

Result<PortSetting> parse_port_setting(std::string_view text) {
    text = text::trim(text);
    PortSetting setting;
    if (text == "sim") {
        setting.kind = PortSetting::Kind::sim;
    } else if (text.starts_with("sim:")) {
        setting.kind = PortSetting::Kind::sim;
        if (Status options = parse_sim_options(text.substr(4), setting); !options)
            return fail(options.why());
    } else if (text.starts_with("file:")) {
        setting.kind = PortSetting::Kind::file;
        setting.path = std::string(text.substr(5));
        if (setting.path.empty()) return fail("file: expected a path after file:");
    } else if (text.starts_with("script:")) {
        setting.kind = PortSetting::Kind::script;
        setting.script = std::string(text.substr(7));
        if (const auto items = parse_line_script(setting.script); !items)
            return fail("script: " + items.why());
    } else if (text == "silent") {
        setting.kind = PortSetting::Kind::silent;
    } else if (text == "auto") {
        setting.kind = PortSetting::Kind::tty;
        setting.auto_pick = true;
    } else if (text.starts_with("tcp:") || text.starts_with("rfc2217:")) {
        setting.kind = PortSetting::Kind::network;
        const auto colon = text.find(':');
        setting.address.com_port = text.starts_with("rfc2217:");
        if (Status address =
                parse_address(text.substr(0, colon), text.substr(colon + 1), setting.address);
            !address)
            return fail(address.why());
    } else if (text.starts_with('/')) {
        setting.kind = PortSetting::Kind::tty;
        setting.path = std::string(text);
    } else {
        return fail("\"" + shown(text) + "\": " + std::string(kExpectedSetting));
    }
    return setting;
}

Result<std::unique_ptr<LineSource>> make_line(const PortSetting& setting, const LineFormat& initial,
                                              const TtyOptions& tty) {
    switch (setting.kind) {
        case PortSetting::Kind::sim:
            return make_sim_line(setting.seeded ? std::optional(setting.seed) : std::nullopt,
                                 setting.baud, initial);
        case PortSetting::Kind::silent: return make_silent_line();
        case PortSetting::Kind::script: {
            auto items = parse_line_script(setting.script);
            if (!items) return fail("script: " + items.why());
            return make_script_line(std::move(*items), initial);
        }
        case PortSetting::Kind::file: return make_file_line(setting.path, initial);
        case PortSetting::Kind::network:
            return make_net_line(setting.address, initial, NetOptions{tty.moment, tty.waits});
        case PortSetting::Kind::tty: {
            if (!setting.auto_pick) return make_tty_line(setting.path, initial, tty);
            const auto path = pick_auto_device(list_serial_devices(tty.roots));
            if (!path) return fail(path.why());
            return make_tty_line(*path, initial, tty);
        }
    }
    return fail("no such kind of line");
}

// The reason is said once, by the caller; the port's own line says only
// what stands in for the source.
std::unique_ptr<LineSource> make_stand_in_line(const PortSetting& setting) {
    std::string in_place_of;
    switch (setting.kind) {
        case PortSetting::Kind::script: in_place_of = "script"; break;
        case PortSetting::Kind::file: in_place_of = "file:" + shown_path(setting.path); break;
        case PortSetting::Kind::tty:
            in_place_of = setting.auto_pick ? "auto" : shown_path(setting.path);
            break;
        case PortSetting::Kind::sim:
        case PortSetting::Kind::silent:
        case PortSetting::Kind::network: return make_silent_line();
    }
    return make_silent_line("silent line in place of " + in_place_of);
}

}  // namespace pc
