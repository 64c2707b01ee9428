// pc::parse_port_setting on any text. What it accepts must be what the text
// says: a simulated source written back out reads the same, a file or device
// keeps its path, auto is asked for, a script is one its own parser takes.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pc/line/line_factory.h"
#include "pc/line/script_line.h"

namespace {

// Leaves out what was not given, so a plain source becomes "sim" with no colon, while seed 7 with
// baud 9600 becomes "sim:seed=7,baud=9600".
std::string sim_text(const pc::PortSetting& s) {
    std::string text = "sim";
    std::string options;
    // Goes by the flag, not the number, so a given seed of 0 is still written as "seed=0".
    if (s.seeded) options += "seed=" + std::to_string(s.seed);
    // A baud of 0 counts as none given; the comma goes in only when a seed stands before it.
    if (s.baud != 0)
        options += std::string(options.empty() ? "" : ",") + "baud=" + std::to_string(s.baud);
    return options.empty() ? text : text + ":" + options;
}

}  // namespace

// libFuzzer calls this once per input. A refused text needs only a reason; an accepted one is
// checked by its kind, by parsing again what was read or by looking for it in the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto setting = pc::parse_port_setting(text);
    const auto again = pc::parse_port_setting(text);
    // why() is empty on success, so this compares the outcome and, for refusals, the reason.
    fuzz::check(setting.ok() == again.ok() && setting.why() == again.why(),
                [] { return std::string("the same text read twice reads differently"); });
    // Must return before the switch: a Result without a value asserts when dereferenced.
    if (!setting) {
        fuzz::check(!setting.why().empty(),
                    [&] { return "refused " + fuzz::shown(text) + " without saying why"; });
        return 0;
    }

    using Kind = pc::PortSetting::Kind;
    switch (setting->kind) {
        case Kind::sim: {
            const std::string again_text = sim_text(*setting);
            const auto back = pc::parse_port_setting(again_text);
            // back is tested first, since a refused rewrite has no fields to compare.
            fuzz::check(back && back->kind == Kind::sim && back->seeded == setting->seeded &&
                            back->seed == setting->seed && back->baud == setting->baud,
                        [&] {
                            return fuzz::shown(text) + " written back as " + again_text +
                                   " reads differently";
                        });
            break;
        }
        case Kind::file:
            // The prefix is part of the search, so the path must directly follow a "file:" in the
            // text. An empty path is ruled out first, because the bare prefix would then match.
            fuzz::check(!setting->path.empty() && text.find("file:" + setting->path) != text.npos,
                        [&] {
                            return fuzz::shown(text) + ": file path " + fuzz::shown(setting->path) +
                                   " is not its own";
                        });
            break;
        case Kind::tty:
            // An automatic choice has no path, so it leaves the switch before the check below,
            // which demands a leading slash.
            if (setting->auto_pick) {
                fuzz::check(setting->path.empty() && text.find("auto") != text.npos,
                            [&] { return fuzz::shown(text) + " read as auto"; });
                break;
            }
            fuzz::check(setting->path.starts_with('/') && text.find(setting->path) != text.npos,
                        [&] {
                            return fuzz::shown(text) + ": device path " +
                                   fuzz::shown(setting->path) + " is not its own";
                        });
            break;
        case Kind::script:
            fuzz::check(pc::parse_line_script(setting->script).ok(), [&] {
                return fuzz::shown(text) + ": script " + fuzz::shown(setting->script) +
                       " accepted but unreadable";
            });
            break;
        case Kind::silent:
            fuzz::check(text.find("silent") != text.npos,
                        [&] { return fuzz::shown(text) + " read as a silent line"; });
            break;
        case Kind::network: {
            const pc::NetAddress& a = setting->address;
            const std::string again_text = std::string(a.com_port ? "rfc2217:" : "tcp:") + a.text();
            const auto back = pc::parse_port_setting(again_text);
            // Host and port are also checked on their own, as an empty host or port 0 could
            // survive the round trip unchanged.
            fuzz::check(!a.host.empty() && a.port != 0 && back && back->kind == Kind::network &&
                            back->address.host == a.host && back->address.port == a.port &&
                            back->address.com_port == a.com_port,
                        [&] {
                            return fuzz::shown(text) + " written back as " +
                                   fuzz::shown(again_text) + " reads differently";
                        });
            break;
        }
    }
    return 0;
}
