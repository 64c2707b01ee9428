// Reading a scripted keyboard from its text form.
#include "pc/console/key_script.h"

#include <cctype>
#include <string>

#include "pc/console/key_decoder.h"
#include "pc/text/reading.h"
#include "pc/text/shown.h"

namespace pc {
namespace {

using text::equals_ignoring_case;
using text::millis_text;
using text::read_millis;
using text::read_whole;
using text::starts_with_ignoring_case;

// One row of the name table. When `extended` is set the code is a scan code that goes out after a
// 0; otherwise it is the whole key.
struct NamedKey {
    std::string_view name;
    std::uint8_t code;
    bool extended;
};

// Only names of two or more characters belong here, because parse_key() settles a single character
// before it searches the table. The comma needs a name because it separates items.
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

// The key itself, or what was expected (to follow "expected ").
Result<ScriptedKey> parse_key(std::string_view k) {
    auto one = [](unsigned code) {
        ScriptedKey key;
        key.codes = {static_cast<std::uint8_t>(code)};
        return key;
    };
    // Two codes with a 0 in front is the shape KeyboardSource::give_script_key() looks for when it
    // queues both as one pair.
    auto extended = [](unsigned scan) {
        ScriptedKey key;
        key.codes = {0, static_cast<std::uint8_t>(scan)};
        return key;
    };

    if (k.empty()) return fail("a key before the time");
    // Taken before all the longer forms, so "f", "[" and "0" are plain characters, and the tests
    // below can rely on at least two characters.
    if (k.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(k[0]);
        if (c > ' ' && c < 127) return one(c);
        return fail("a printable character or a key name");
    }
    for (const NamedKey& named : kNamedKeys) {
        if (equals_ignoring_case(k, named.name))
            return named.extended ? extended(named.code) : one(named.code);
    }
    // "f13" gets in here and is refused by the limit of 12, while "f123" is too long and ends at
    // the general message. The lower bound matters too: function_key(0) is 0, which is no key.
    if ((k[0] == 'f' || k[0] == 'F') && k.size() <= 3 &&
        std::isdigit(static_cast<unsigned char>(k[1]))) {
        if (auto n = read_whole(k.substr(1), 12); n && *n >= 1)
            return extended(scan_code::function_key(int(*n)));
        return fail("a function key f1 to f12");
    }
    // Narrower than scan_code::alt(), which also knows some punctuation: "alt-x" gives 0 then 45,
    // but "alt-[" is refused.
    if (starts_with_ignoring_case(k, "alt-")) {
        const std::string_view x = k.substr(4);
        if (x.size() == 1 && std::isalnum(static_cast<unsigned char>(x[0])))
            return extended(scan_code::alt(static_cast<unsigned char>(x[0])));
        return fail("alt- followed by one letter or digit");
    }
    if (starts_with_ignoring_case(k, "0x")) {
        if (auto n = read_whole(k.substr(2), 255, 16)) return one(*n);
        return fail("0x and one or two hex digits (a code 0x00 to 0xff)");
    }
    // With at least two characters, the brackets are separate and `size() - 2` cannot wrap around.
    // A missing "]" and a bad number share one message.
    if (k.front() == '[') {
        if (k.back() == ']') {
            if (auto n = read_whole(k.substr(1, k.size() - 2), 255)) return one(*n);
        }
        return fail("a decimal code 0 to 255 in brackets, as [27]");
    }
    if (starts_with_ignoring_case(k, "ext:")) {
        if (auto n = read_whole(k.substr(4), 255)) return extended(*n);
        return fail("ext: and a decimal scan code 0 to 255");
    }
    // KeyboardSource keeps only the time of a break and never queues its code 3.
    if (equals_ignoring_case(k, "ctrl-c")) {
        ScriptedKey key = one(3);
        key.is_break = true;
        return key;
    }
    return fail(
        "a key: one printable character, enter, esc, space, tab, backspace, comma, at, plus, up, "
        "down, left, right, home, end, insert, delete, pgup, pgdn, f1-f12, alt-X, 0xNN, [NN], "
        "ext:NN or ctrl-c");
}

std::string describe(std::size_t index, std::string_view item) {
    return "key script item " + std::to_string(index) + " '" + shown(item) + "'";
}

}  // namespace

// Stops at the first bad item and then returns no keys at all. `previous` carries the time from
// item to item, so the results never go back in time; KeyboardSource relies on this, as it stops
// at the first key not yet due.
Result<std::vector<ScriptedKey>> parse_key_script(std::string_view text) {
    auto refuse = [](std::size_t index, std::string_view item, const std::string& what) {
        return fail(describe(index, item) + ": " + what);
    };

    std::vector<ScriptedKey> keys;
    Nanos previous = 0;
    std::size_t index = 0;
    for (const std::string_view item : text::script_items(text)) {
        ++index;

        // '@' and '+' are never a key by themselves (they are spelled "at" and
        // "plus"), so the first of them starts the time.
        const std::size_t mark = item.find_first_of("@+");
        Result<ScriptedKey> parsed = parse_key(item.substr(0, mark));
        if (!parsed) return refuse(index, item, "expected " + parsed.why());

        Nanos at = previous;
        // A waiting key keeps the previous item's time, so later offsets count from there: in
        // "a@500, b@wait, c+100", c is stamped 600 ms but still comes only after b is given.
        if (mark != std::string_view::npos && item[mark] == '@' &&
            equals_ignoring_case(item.substr(mark + 1), "wait")) {
            parsed->on_wait = true;
        } else if (mark != std::string_view::npos) {
            const std::string_view time = item.substr(mark + 1);
            auto ms = read_millis(time);
            if (!ms)
                return refuse(index, item,
                              std::string("expected a time in milliseconds after '") + item[mark] +
                                  "', as 500 or 1.5 (at most six decimals)");
            if (item[mark] == '@') {
                // An equal time is accepted, so several keys may share one moment.
                if (*ms < previous)
                    return refuse(index, item,
                                  "expected a time not earlier than the previous item's (" +
                                      millis_text(previous) + " ms)");
                at = *ms;
            } else {
                at = previous + *ms;
                // Keeps a chain of "+" steps well short of kNever, which elsewhere means that no
                // key is coming.
                if (at > kNever / 2)
                    return refuse(index, item, "expected a total time that fits the clock");
            }
        }
        parsed->at = at;
        previous = at;
        keys.push_back(std::move(*parsed));
    }
    return keys;
}

}  // namespace pc
