// JSON as the run journal (PC_JOURNAL) writes it and its readers read it:
// strings quoted so that any outside text (a path, an argument, a device's
// product string) comes out as valid JSON on one line, and a small reader
// of one line's value.
//
// Writing: control characters (C0, DEL and C1), the marks and controls that
// reorder text (bidirectional embeddings, overrides and isolates), quotes
// and backslashes are escaped, so that the line shown raw (cat, tail, less)
// cannot move a terminal's cursor or reorder what it shows; a byte
// that is not part of valid UTF-8 cannot be carried by JSON and becomes
// U+FFFD (the replacement character), so the line always parses.
// Reading: objects, arrays, strings (with \u escapes and surrogate pairs),
// numbers, true, false and null; an object keeps its members in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/base/result.h"

namespace pc::json {

// `text` as a JSON string, quotes included.
std::string quote(std::string_view text);

// A number as JSON writes it: a whole number as it is, others with up to
// 17 significant digits (enough to read the same double back).
std::string number(double value);
std::string number(std::uint64_t value);
std::string number(std::int64_t value);

class Value {
public:
    enum class Kind { null, boolean, number, string, array, object };

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }
    bool boolean() const { return boolean_; }
    double number() const { return number_; }
    // A number as the text wrote it: exact where a double is not (a 64-bit
    // seed above 2^53).
    const std::string& number_text() const { return string_; }
    const std::string& string() const { return string_; }
    const std::vector<Value>& items() const { return items_; }
    const std::vector<std::pair<std::string, Value>>& members() const { return members_; }
    // The member named `key` of an object; nullptr when there is none (or
    // this is no object).
    const Value* get(std::string_view key) const;

private:
    friend class Reader;
    Kind kind_ = Kind::null;
    bool boolean_ = false;
    double number_ = 0;
    std::string string_;  // a string's value, a number's text
    std::vector<Value> items_;
    std::vector<std::pair<std::string, Value>> members_;
};

// The one value `text` holds (blanks around it allowed); why not, with the
// place, when it is no valid JSON.
Result<Value> parse(std::string_view text);

}  // namespace pc::json
