// pc::read_settings with an environment made from the input: one NAME=VALUE
// per line, the last one of a name counting. Whatever it reads must agree with
// the parser of each setting, and a refusal must name the setting and value
// (a long value cut, with its length).
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "pc/settings/settings.h"
#include "pc/text/shown.h"

namespace {

// Every setting read_settings may refuse; the two ports first.
constexpr const char* kNames[] = {
    "PC_COM1",     "PC_COM2",    "PC_CLOCK",    "PC_KEYS",       "PC_TRACE", "PC_DISPLAY",
    "PC_SNAPSHOT", "PC_CAPTURE", "PC_STATS",    "PC_TRANSCRIPT", "PC_SCALE", "PC_JOURNAL",
    "PC_WAIT",     "PC_HEALTH",  "PC_LOCK_DIR", "PC_TRACE_FORM", "PC_STOP"};

// Splits on newlines and at the first '=' of a line, so "PC_COM1=sim:seed=7" keeps "sim:seed=7" as
// its value. Lines without '=' are dropped, and a later assignment overwrites an earlier one.
std::map<std::string, std::string> environment_from(std::string_view text) {
    std::map<std::string, std::string> env;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A C string ends at its first NUL, as the real environment's do.
        const std::string_view entry = line.substr(0, line.find('\0'));
        if (const auto equals = entry.find('='); equals != entry.npos)
            env[std::string(entry.substr(0, equals))] = std::string(entry.substr(equals + 1));
        // Needed on a last line without a newline: npos + 1 wraps to 0, so nothing would be
        // removed and the loop would not end.
        if (end == text.npos) break;
        text.remove_prefix(end + 1);
    }
    return env;
}

bool same_port(const pc::PortSetting& a, const pc::PortSetting& b) {
    return a.kind == b.kind && a.seeded == b.seeded && a.seed == b.seed && a.baud == b.baud &&
           a.path == b.path && a.script == b.script;
}

}  // namespace

// Runs read_settings on the made-up environment and judges the result: a refusal by its wording,
// an accepted set by comparing its settings with values worked out here or by the single parsers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto env = environment_from(fuzz::as_text(data, size));
    // Answers as getenv does, with null for an unset name. The pointers lead into env, which is
    // not changed after this, so they stay valid for the whole call.
    const auto lookup = [&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    // Treats unset and empty alike; checks that must tell them apart ask lookup instead.
    const auto value = [&](const char* name) -> std::string_view {
        const char* v = lookup(name);
        return v ? v : "";
    };

    const auto settings = pc::read_settings(lookup);
    const std::string& error = settings.why();
    const auto again = pc::read_settings(lookup);
    fuzz::check(settings.ok() == again.ok() && error == again.why(),
                [] { return std::string("the same settings read twice give two answers"); });

    if (!settings) {
        bool named = false;
        for (const char* name : kNames) {
            // Long values are shown cut, with their length.
            const std::string prefix = std::string(name) + "=" + pc::shown(value(name)) + ": ";
            // An unset name is skipped, as its empty value would otherwise make a prefix too. The
            // size test wants words after the prefix, so a message that stops at the colon and
            // space does not count.
            if (lookup(name) && error.starts_with(prefix) && error.size() > prefix.size())
                named = true;
        }
        fuzz::check(named, [&] {
            return "refusal " + fuzz::shown(error) +
                   " does not name a setting given, its value and what was expected";
        });
        return 0;
    }

    // The index pairs names with ports, so the order of kNames matters: PC_COM1 goes with com[0],
    // PC_COM2 with com[1].
    for (int i = 0; i < 2; ++i) {
        const char* name = kNames[i];
        // Stays at its defaults when the variable is unset or empty, which is then what
        // read_settings must give.
        pc::PortSetting expected;
        if (!value(name).empty()) {
            const auto port = pc::parse_port_setting(value(name));
            fuzz::check(port.ok(), [&] {
                return std::string(name) + "=" + fuzz::shown(value(name)) +
                       " accepted, but its parser refuses it";
            });
            expected = *port;
        }
        fuzz::check(same_port(settings->com[i], expected), [&] {
            return std::string(name) + "=" + fuzz::shown(value(name)) +
                   " read differently from its parser";
        });
    }

    const std::string_view clock = value("PC_CLOCK");
    // Any other accepted value, unset included, must mean the real clock. The cost after the
    // prefix is checked only for its range, below.
    const bool virtual_clock = clock == "virtual" || clock.starts_with("virtual:cost=");
    fuzz::check(settings->virtual_clock == virtual_clock, [&] {
        return "PC_CLOCK=" + fuzz::shown(clock) + ": expected a " +
               (virtual_clock ? "virtual" : "real") + " clock";
    });
    fuzz::check(settings->call_cost >= 0 && settings->call_cost <= pc::kSecond, [&] {
        return "call cost " + std::to_string(settings->call_cost) + " ns out of 0 to 1 s";
    });

    // Asks lookup, not value: PC_KEYS set to an empty string still counts as given.
    fuzz::check(settings->keys.has_value() == (lookup("PC_KEYS") != nullptr),
                [] { return std::string("PC_KEYS given and keys read disagree"); });
    if (settings->keys) {
        const auto keys = pc::parse_key_script(value("PC_KEYS"));
        fuzz::check(keys && keys->size() == settings->keys->size(), [&] {
            return "PC_KEYS=" + fuzz::shown(value("PC_KEYS")) + " read differently from its parser";
        });
    }

    // Comparing the two truths checks both ways: the word must select headless, and no other value
    // may.
    fuzz::check(
        (settings->display == pc::DisplayKind::headless) == (value("PC_DISPLAY") == "headless"),
        [&] { return "PC_DISPLAY=" + fuzz::shown(value("PC_DISPLAY")) + " read wrongly"; });
    fuzz::check(
        (settings->trace_form == pc::TraceForm::compact) == (value("PC_TRACE_FORM") == "compact"),
        [&] { return "PC_TRACE_FORM=" + fuzz::shown(value("PC_TRACE_FORM")) + " read wrongly"; });

    const struct {
        const char* name;
        const std::string& path;
    } paths[] = {{"PC_TRACE", settings->trace_path},
                 {"PC_SNAPSHOT", settings->snapshot_path},
                 {"PC_CAPTURE", settings->capture_path},
                 {"PC_STATS", settings->stats_path},
                 {"PC_TRANSCRIPT", settings->transcript_path}};
    for (const auto& p : paths) {
        // For an unset variable value() gives "", so the path must then be empty.
        fuzz::check(p.path == value(p.name), [&] {
            return std::string(p.name) + ": expected the path " + fuzz::shown(value(p.name)) +
                   ", found " + fuzz::shown(p.path);
        });
    }

    const std::string_view scale = value("PC_SCALE");
    // Accepted: decimal digits of 1 to 8, leading zeros allowed.
    const std::string_view digits =
        scale.substr(std::min(scale.find_first_not_of('0'), scale.size()));
    // Unset or empty means 1, and "003" leaves the digit 3. Zeros alone leave digits empty,
    // because min caps npos at the size, where substr would otherwise throw. -1 marks text that
    // should have been refused, such as "0" or "12", so a scale of 1 to 8 read from it fails the
    // check.
    const int expected_scale = scale.empty() ? 1
                               : digits.size() == 1 && digits[0] >= '1' && digits[0] <= '8'
                                   ? digits[0] - '0'
                                   : -1;
    fuzz::check(settings->window_scale == expected_scale, [&] {
        return "PC_SCALE=" + fuzz::shown(scale) + " read as " +
               std::to_string(settings->window_scale);
    });

    if (const std::string& snapshot = settings->snapshot_path; !snapshot.empty()) {
        // The size test rules out a bare ".png", which ends rightly but has no name before it.
        fuzz::check(snapshot.ends_with(".png") && snapshot.size() > 4, [&] {
            return "snapshot path " + fuzz::shown(snapshot) + " accepted without a name and .png";
        });
        const std::string second = pc::snapshot_name(snapshot, 2);
        // Cuts the four characters of ".png": "shot.png" gives "shot", so its second name must be
        // "shot-2.png", while the first is the path unchanged.
        const std::string stem = snapshot.substr(0, snapshot.size() - 4);
        fuzz::check(pc::snapshot_name(snapshot, 1) == snapshot && second == stem + "-2.png", [&] {
            return "snapshot names for " + fuzz::shown(snapshot) + ": expected it and " +
                   fuzz::shown(stem + "-2.png") + ", found " + fuzz::shown(second);
        });
    }
    return 0;
}
