// Port settings: reading them and making the line they name.
#include "pc/line/line_factory.h"

#include <limits>

#include "pc/line/file_line.h"
#include "pc/line/script_line.h"
#include "pc/line/silent_line.h"
#include "pc/line/sim_line.h"
#include "pc/line/tty_line.h"
#include "pc/text/reading.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

using text::read_whole;

constexpr std::string_view kExpectedSetting =
    "expected sim, sim:seed=N, sim:baud=N, file:PATH, script:ITEMS, silent, auto or a device "
    "path such as /dev/ttyUSB0";

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// "seed=7,baud=115200" into `setting`; each option at most once.
bool parse_sim_options(std::string_view options, PortSetting& setting, std::string* error) {
    if (options.empty()) return fail(error, "sim: expected seed=N or baud=N after sim:");
    bool have_seed = false;
    bool have_baud = false;
    for (const std::string_view option : text::fields(options, ',')) {
        const auto equals = option.find('=');
        const std::string_view name = option.substr(0, equals);
        const std::string_view value =
            equals == option.npos ? std::string_view{} : option.substr(equals + 1);
        const bool repeated = (name == "seed" && have_seed) || (name == "baud" && have_baud);
        if (repeated && equals != option.npos)
            return fail(error,
                        "sim: \"" + shown(option) + "\": " + std::string(name) + " is given twice");
        if (name == "seed" && equals != option.npos) {
            have_seed = true;
            const auto seed = read_whole(value, std::numeric_limits<std::uint64_t>::max());
            if (!seed) {
                return fail(error, "sim: \"" + shown(option) +
                                       "\": expected seed=N with N from 0 to 18446744073709551615");
            }
            setting.seeded = true;
            setting.seed = *seed;
        } else if (name == "baud" && equals != option.npos) {
            have_baud = true;
            const auto baud = read_whole(value, kHighestSimBaud);
            if (!baud || *baud == 0) {
                return fail(error,
                            "sim: \"" + shown(option) + "\": expected baud=N with N from 1 to " +
                                std::to_string(kHighestSimBaud) + " (the highest simulated rate)");
            }
            setting.baud = std::uint32_t(*baud);
        } else {
            return fail(error, "sim: \"" + shown(option) + "\": expected seed=N or baud=N");
        }
    }
    return true;
}

}  // namespace

std::optional<PortSetting> parse_port_setting(std::string_view text, std::string* error) {
    text = text::trim(text);
    PortSetting setting;
    if (text == "sim") {
        setting.kind = PortSetting::Kind::sim;
    } else if (text.starts_with("sim:")) {
        setting.kind = PortSetting::Kind::sim;
        if (!parse_sim_options(text.substr(4), setting, error)) return std::nullopt;
    } else if (text.starts_with("file:")) {
        setting.kind = PortSetting::Kind::file;
        setting.path = std::string(text.substr(5));
        if (setting.path.empty()) {
            fail(error, "file: expected a path after file:");
            return std::nullopt;
        }
    } else if (text.starts_with("script:")) {
        setting.kind = PortSetting::Kind::script;
        setting.script = std::string(text.substr(7));
        std::string why;
        if (!parse_line_script(setting.script, &why)) {
            fail(error, "script: " + why);
            return std::nullopt;
        }
    } else if (text == "silent") {
        setting.kind = PortSetting::Kind::silent;
    } else if (text == "auto") {
        setting.kind = PortSetting::Kind::tty;
        setting.auto_pick = true;
    } else if (text.starts_with('/')) {
        setting.kind = PortSetting::Kind::tty;
        setting.path = std::string(text);
    } else {
        fail(error, "\"" + shown(text) + "\": " + std::string(kExpectedSetting));
        return std::nullopt;
    }
    return setting;
}

std::unique_ptr<LineSource> make_line(const PortSetting& setting, const LineFormat& initial,
                                      std::string* problem, const TtyOptions& tty) {
    std::string why;
    std::string in_place_of;
    std::unique_ptr<LineSource> line;
    switch (setting.kind) {
        case PortSetting::Kind::sim:
            return make_sim_line(setting.seeded ? std::optional(setting.seed) : std::nullopt,
                                 setting.baud, initial);
        case PortSetting::Kind::silent: return make_silent_line();
        case PortSetting::Kind::script:
            if (auto items = parse_line_script(setting.script, &why))
                return make_script_line(std::move(*items), initial);
            why = "script: " + why;
            in_place_of = "script";
            break;
        case PortSetting::Kind::file:
            line = make_file_line(setting.path, initial, &why);
            in_place_of = "file:" + setting.path;
            break;
        case PortSetting::Kind::tty: {
            in_place_of = setting.auto_pick ? "auto" : setting.path;
            const std::string path = setting.auto_pick
                                         ? pick_auto_device(list_serial_devices(tty.roots), &why)
                                         : setting.path;
            if (!path.empty()) line = make_tty_line(path, initial, &why, tty);
            break;
        }
    }
    if (line) return line;
    if (problem) *problem = why;
    // The reason is said once, by the caller; the port's own line says only
    // what stands in for the source.
    return make_silent_line("silent line in place of " + in_place_of);
}

}  // namespace pc
