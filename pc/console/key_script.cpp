// Reading a scripted keyboard from its text form.
#include "pc/console/key_script.h"

#include <cctype>
#include <string>

#include "pc/console/key_decoder.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equals_ignoring_case(s.substr(0, prefix.size()), prefix);
}

// Digits in `base` making a number of at most `max`; nothing otherwise.
std::optional<unsigned> parse_number(std::string_view s, unsigned base, unsigned max) {
    if (s.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            digit = unsigned(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > max) return std::nullopt;
    }
    return value;
}

struct NamedKey {
    std::string_view name;
    std::uint8_t code;
    bool extended;
};

constexpr NamedKey kNamedKeys[] = {
    {"enter", 13, false},
    {"esc", 27, false},
    {"space", 32, false},
    {"tab", 9, false},
    {"backspace", 8, false},
    {"comma", ',', false},
    {"at", '@', false},
    {"plus", '+', false},
    {"up", scan_code::kUp, true},
    {"down", scan_code::kDown, true},
    {"left", scan_code::kLeft, true},
    {"right", scan_code::kRight, true},
    {"home", scan_code::kHome, true},
    {"end", scan_code::kEnd, true},
    {"insert", scan_code::kInsert, true},
    {"delete", scan_code::kDelete, true},
    {"pgup", scan_code::kPageUp, true},
    {"pgdn", scan_code::kPageDown, true},
};

// The key itself, or a description of what was expected.
struct KeyResult {
    ScriptedKey key;
    std::string expected;  // empty when the key was understood
};

KeyResult parse_key(std::string_view k) {
    KeyResult r;
    auto one = [&](unsigned code) { r.key.codes = {static_cast<std::uint8_t>(code)}; };
    auto extended = [&](unsigned scan) { r.key.codes = {0, static_cast<std::uint8_t>(scan)}; };

    if (k.empty()) {
        r.expected = "a key before the time";
        return r;
    }
    if (k.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(k[0]);
        if (c > ' ' && c < 127) {
            one(c);
            return r;
        }
        r.expected = "a printable character or a key name";
        return r;
    }
    for (const NamedKey& named : kNamedKeys) {
        if (equals_ignoring_case(k, named.name)) {
            named.extended ? extended(named.code) : one(named.code);
            return r;
        }
    }
    if ((k[0] == 'f' || k[0] == 'F') && k.size() <= 3 && std::isdigit(static_cast<unsigned char>(k[1]))) {
        if (auto n = parse_number(k.substr(1), 10, 12); n && *n >= 1) {
            extended(scan_code::function_key(int(*n)));
            return r;
        }
        r.expected = "a function key f1 to f12";
        return r;
    }
    if (starts_with_ignoring_case(k, "alt-")) {
        const std::string_view x = k.substr(4);
        if (x.size() == 1 && std::isalnum(static_cast<unsigned char>(x[0]))) {
            extended(scan_code::alt(static_cast<unsigned char>(x[0])));
            return r;
        }
        r.expected = "alt- followed by one letter or digit";
        return r;
    }
    if (starts_with_ignoring_case(k, "0x")) {
        if (auto n = parse_number(k.substr(2), 16, 255)) {
            one(*n);
            return r;
        }
        r.expected = "0x and one or two hex digits (a code 0x00 to 0xff)";
        return r;
    }
    if (k.front() == '[') {
        if (k.back() == ']') {
            if (auto n = parse_number(k.substr(1, k.size() - 2), 10, 255)) {
                one(*n);
                return r;
            }
        }
        r.expected = "a decimal code 0 to 255 in brackets, as [27]";
        return r;
    }
    if (starts_with_ignoring_case(k, "ext:")) {
        if (auto n = parse_number(k.substr(4), 10, 255)) {
            extended(*n);
            return r;
        }
        r.expected = "ext: and a decimal scan code 0 to 255";
        return r;
    }
    if (equals_ignoring_case(k, "ctrl-c")) {
        one(3);
        r.key.is_break = true;
        return r;
    }
    r.expected =
        "a key: one printable character, enter, esc, space, tab, backspace, comma, at, plus, up, down, "
        "left, right, home, end, insert, delete, pgup, pgdn, f1-f12, alt-X, 0xNN, [NN], ext:NN or ctrl-c";
    return r;
}

// Milliseconds with up to six decimals, as exact nanoseconds.
std::optional<Nanos> parse_millis(std::string_view s) {
    const std::size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
    if (whole.empty() || (point != std::string_view::npos && fraction.empty()) || fraction.size() > 6)
        return std::nullopt;
    constexpr Nanos kMaxMillis = kNever / kMilli / 2;  // room for sums
    Nanos ms = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        ms = ms * 10 + (c - '0');
        if (ms > kMaxMillis) return std::nullopt;
    }
    Nanos ns = 0;
    Nanos scale = kMilli;
    for (char c : fraction) {
        if (c < '0' || c > '9') return std::nullopt;
        scale /= 10;
        ns += (c - '0') * scale;
    }
    return ms * kMilli + ns;
}

std::string format_millis(Nanos t) {
    std::string text = std::to_string(t / kMilli);
    std::string fraction = std::to_string(t % kMilli + kMilli).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + "." + fraction;
}

std::string describe(std::size_t index, std::string_view item) {
    return "key script item " + std::to_string(index) + " '" + shown(item) + "'";
}

}  // namespace

std::optional<std::vector<ScriptedKey>> parse_key_script(std::string_view text, std::string* error) {
    auto fail = [&](std::size_t index, std::string_view item, const std::string& what) {
        if (error) *error = describe(index, item) + ": " + what;
        return std::nullopt;
    };

    std::vector<ScriptedKey> keys;
    Nanos previous = 0;
    std::size_t index = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (is_separator(text[pos])) {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && !is_separator(text[end])) ++end;
        const std::string_view item = text.substr(pos, end - pos);
        pos = end;
        ++index;

        // '@' and '+' are never a key by themselves (they are spelled "at" and
        // "plus"), so the first of them starts the time.
        const std::size_t mark = item.find_first_of("@+");
        KeyResult parsed = parse_key(item.substr(0, mark));
        if (!parsed.expected.empty()) return fail(index, item, "expected " + parsed.expected);

        Nanos at = previous;
        if (mark != std::string_view::npos && item[mark] == '@' &&
            equals_ignoring_case(item.substr(mark + 1), "wait")) {
            parsed.key.on_wait = true;
        } else if (mark != std::string_view::npos) {
            const std::string_view time = item.substr(mark + 1);
            auto ms = parse_millis(time);
            if (!ms)
                return fail(index, item,
                            std::string("expected a time in milliseconds after '") + item[mark] +
                                "', as 500 or 1.5 (at most six decimals)");
            if (item[mark] == '@') {
                if (*ms < previous)
                    return fail(index, item,
                                "expected a time not earlier than the previous item's (" +
                                    format_millis(previous) + " ms)");
                at = *ms;
            } else {
                at = previous + *ms;
                if (at > kNever / 2) return fail(index, item, "expected a total time that fits the clock");
            }
        }
        parsed.key.at = at;
        previous = at;
        keys.push_back(std::move(parsed.key));
    }
    return keys;
}

}  // namespace pc
