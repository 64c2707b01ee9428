// What the combine files read of a journal line's JSON values.
#include "combine/journal_values.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace combine {

using pc::json::Value;

// The result points at the text inside `v` rather than at a copy, so it is good only while the
// parsed line lives.
const std::string* text_member(const Value& v, const char* key) {
    const Value* m = v.get(key);
    return m && m->is(Value::Kind::string) ? &m->string() : nullptr;
}

std::string text_or_empty(const Value& v, const char* key) {
    const std::string* t = text_member(v, key);
    return t ? *t : std::string();
}

bool whole_number(const Value& v) {
    // The kind comes first: a string such as "5" is refused here, before its number is asked for.
    if (!v.is(Value::Kind::number)) return false;
    const double n = v.number();
    // Infinity equals its own floor, so without isfinite it would pass as a count.
    return std::isfinite(n) && n >= 0 && std::floor(n) == n;
}

double count_member(const Value& v, const char* key) {
    const Value* m = v.get(key);
    // No count is below 0, so -1 cannot be mistaken for one; callers test >= 0 or > 0.
    return m && whole_number(*m) ? m->number() : -1;
}

std::string shown_value(const Value& v) {
    if (v.is(Value::Kind::string)) return pc::json::quote(v.string());
    if (v.is(Value::Kind::number)) return v.number_text();
    if (v.is(Value::Kind::boolean)) return v.boolean() ? "true" : "false";
    if (v.is(Value::Kind::null)) return "null";
    // Arrays and objects are only named, which keeps a reason to one short phrase.
    return v.is(Value::Kind::array) ? "an array" : "an object";
}

const Value* first_source(const Value& line) {
    const Value* ports = line.get("ports");
    return ports && !ports->items().empty() ? ports->items()[0].get("source") : nullptr;
}

// Members in name order, no blanks, strings escaped one way, a number by its
// value (a whole one as written, so that 64-bit figures stay exact). The
// recursion is as deep as the parsed value, which the reader bounds.
// NOLINTNEXTLINE(misc-no-recursion)
void canonical(const Value& v, std::string& out) {
    switch (v.kind()) {
        case Value::Kind::null: out += "null"; return;
        case Value::Kind::boolean: out += v.boolean() ? "true" : "false"; return;
        case Value::Kind::string: out += pc::json::quote(v.string()); return;
        case Value::Kind::number: {
            const std::string& t = v.number_text();
            // Digits and minus signs only: 9007199254740993 is kept as written, where a double
            // would round it to 9007199254740992. Text such as "1.5" or "1e3" goes by its value
            // instead.
            const bool integer =
                !t.empty() && t.find_first_not_of("-0123456789") == std::string::npos;
            // "-0" goes by its value too, so that it gets the same text as "-0.0".
            out += integer && t != "-0" ? t : pc::json::number(v.number());
            return;
        }
        case Value::Kind::array: {
            out += '[';
            // Elements keep their order, since two arrays in different order are different values.
            for (std::size_t i = 0; i < v.items().size(); ++i) {
                if (i) out += ',';
                canonical(v.items()[i], out);
            }
            out += ']';
            return;
        }
        case Value::Kind::object: {
            std::vector<const std::pair<std::string, Value>*> members;
            for (const auto& m : v.members()) members.push_back(&m);
            // Sorting pointers leaves the value untouched and copies no members. A stable sort
            // keeps members of the same name in the order written, so the text does not depend on
            // how the sort treats equals.
            std::stable_sort(members.begin(), members.end(),
                             [](const auto* a, const auto* b) { return a->first < b->first; });
            out += '{';
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i) out += ',';
                out += pc::json::quote(members[i]->first) + ':';
                canonical(members[i]->second, out);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace combine
