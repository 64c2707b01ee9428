// What the combine files read of a journal line's JSON values: a member's
// text, a count, a value as a reason shows it, and the one canonical text
// of a line that spots a duplicate however it is spaced or escaped.
#pragma once

#include <string>

#include "pc/json/json.h"

namespace combine {

// The member `key` when it is a string; nothing otherwise.
const std::string* text_member(const pc::json::Value& v, const char* key);
// The member `key` when it is a string; empty otherwise.
std::string text_or_empty(const pc::json::Value& v, const char* key);

// A finite number >= 0 with no fraction: what the rule takes for a count.
bool whole_number(const pc::json::Value& v);
// A count the journal wrote (received, receive_reads, lost); -1 when absent
// or no whole number.
double count_member(const pc::json::Value& v, const char* key);

// The value as its JSON, written briefly: "\"1\"", "1.5", "an array".
std::string shown_value(const pc::json::Value& v);

// The source of a run's first port, which is the one that fed the trials;
// nothing when the line has none.
const pc::json::Value* first_source(const pc::json::Value& line);

// One JSON text for every writing of the same value, appended to `out`.
void canonical(const pc::json::Value& v, std::string& out);

}  // namespace combine
