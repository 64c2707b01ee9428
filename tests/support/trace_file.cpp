// Reads a run's trace file back into events.
#include "trace_file.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace support {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The digit's value, or -1 for another character, which callers use to end a run of digits. '8'
// and '9' are not octal.
int octal_digit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the string starting at the opening quote text[0]; advances `text`
// past the closing quote. Octal escapes take up to three digits, as in C;
// hex escapes at most two, so that a byte is never joined to the letters
// after it.
bool read_string(std::string_view& text, std::string& value, std::string& problem) {
    // The caller has seen the quote at text[0], so reading starts behind it. Characters are added
    // to `value` as they come: after a failure it holds a part of the string, and `text` has not
    // moved.
    std::size_t i = 1;
    for (;;) {
        if (i >= text.size()) {
            problem = "string without its closing quote";
            return false;
        }
        const char c = text[i++];
        if (c == '"') break;
        if (c != '\\') {
            value += c;
            continue;
        }
        // The backslash was the last character, so there is none to look at.
        if (i >= text.size()) {
            problem = "string ends in a backslash";
            return false;
        }
        const char e = text[i++];
        switch (e) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case 'a': value += '\a'; break;
            case 'b': value += '\b'; break;
            case 'f': value += '\f'; break;
            case 'v': value += '\v'; break;
            case 'e': value += '\x1b'; break;
            case '\\':
            case '"':
            case '\'':
            case '?': value += e; break;
            // \x4a1 takes 4 and a, 4 * 16 + 10 = 74, the letter J, and leaves the 1 to be read as
            // text.
            case 'x': {
                int byte = 0, digits = 0;
                while (digits < 2 && i < text.size() && hex_digit(text[i]) >= 0) {
                    byte = byte * 16 + hex_digit(text[i++]);
                    ++digits;
                }
                if (digits == 0) {
                    problem = "\\x without hex digits";
                    return false;
                }
                // Two hex digits make at most 255, so no range check is needed here, unlike for
                // octal.
                value += char(byte);
                break;
            }
            default: {
                // What is no letter handled above and no octal digit is refused rather than kept
                // as written.
                if (octal_digit(e) < 0) {
                    problem = std::string("unknown escape \\") + e;
                    return false;
                }
                // The digit already read is the first of up to three. \101 is 1, then 8, then 65;
                // three digits can reach 511, hence the check after the loop.
                int byte = octal_digit(e), digits = 1;
                while (digits < 3 && i < text.size() && octal_digit(text[i]) >= 0) {
                    byte = byte * 8 + octal_digit(text[i++]);
                    ++digits;
                }
                if (byte > 0xFF) {
                    problem = "octal escape above \\377";
                    return false;
                }
                value += char(byte);
            }
        }
    }
    text.remove_prefix(i);
    // A string must be followed by a blank or the end of the line. Otherwise "joined"text would
    // quietly become two arguments.
    if (!text.empty() && !is_blank(text.front())) {
        problem = "text straight after a closing quote";
        return false;
    }
    return true;
}

// The whole text must be a number in plain decimal notation: from_chars stops at the e of "1e3" or
// the x of "1.0x", and the test of `end` then refuses it. `time` may have been changed even when
// the result is false.
bool read_time(const std::string& text, double& time) {
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), time, std::chars_format::fixed);
    return error == std::errc() && end == text.data() + text.size() && time >= 0;
}

// A port access, "ADDRESS VALUE", or a run of them folded,
// "ADDRESS VALUE xCOUNT to TIME": the arguments left as the first's.
std::optional<TraceEvent> read_access(TraceEvent event, std::string& problem) {
    for (bool q : event.quoted) {
        if (q) {
            problem = "a string in a port access";
            return std::nullopt;
        }
    }
    // The usual single access goes back as it came.
    if (event.args.size() == 2) return event;
    const auto& a = event.args;
    std::uint64_t count = 0;
    bool counted = false;
    // Exactly five words, the third an x with something after it. A bare "x" has no count.
    if (a.size() == 5 && a[2].size() > 1 && a[2][0] == 'x') {
        // Reads an unsigned number: a sign or a value too large is an error, and in x3a the a is
        // left over, so neither counts.
        auto [end, error] = std::from_chars(a[2].data() + 1, a[2].data() + a[2].size(), count);
        counted = error == std::errc() && end == a[2].data() + a[2].size();
    }
    // The order matters: `counted` is true only with five arguments, so a[3] and a[4] are not
    // touched for a shorter list. read_time stores the end of the run directly in the event.
    if (!counted || a[3] != "to" || !read_time(a[4], event.last_time_us)) {
        problem = "expected a port access: ADDRESS VALUE, or ADDRESS VALUE xCOUNT to TIME";
        return std::nullopt;
    }
    if (count < 3) {
        problem = "a folded run of fewer than three accesses";
        return std::nullopt;
    }
    // A run may end at the very time it began, but not before.
    if (event.last_time_us < event.time_us) {
        problem = "a folded run that ends before it begins";
        return std::nullopt;
    }
    event.count = count;
    // `a` refers to these arguments, so they are cut only after all five have been read. The flags
    // are cut with them to keep one for each argument.
    event.args.resize(2);
    event.quoted.resize(2);
    return event;
}

std::optional<TraceEvent> parse_line(std::string_view text, int line, std::string& problem) {
    TraceEvent event;
    event.line = line;
    // Holds the first two words, the time and the event name; everything after them goes to the
    // event's arguments.
    std::vector<std::string> words;
    for (;;) {
        while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
        if (text.empty()) break;
        if (text.front() == '"') {
            if (words.size() < 2) {
                problem = "a string where the time or the event name should be";
                return std::nullopt;
            }
            std::string value;
            // Moves `text` past the string, so the loop goes on with what follows it.
            if (!read_string(text, value, problem)) return std::nullopt;
            event.args.push_back(std::move(value));
            event.quoted.push_back(true);
            continue;
        }
        std::size_t end = 0;
        while (end < text.size() && !is_blank(text[end])) ++end;
        // A view into the caller's text; moving `text` on does not change it, and it is copied
        // where it is stored.
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end);
        // Words end at blanks only, so in"side arrives here whole and is refused. A quote at the
        // start of a word was handled above.
        if (word.find('"') != std::string_view::npos) {
            problem = "a quote inside a word";
            return std::nullopt;
        }
        if (words.size() < 2) {
            words.emplace_back(word);
        } else {
            event.args.emplace_back(word);
            event.quoted.push_back(false);
        }
    }
    if (words.size() < 2) {
        problem = "expected a time and an event name";
        return std::nullopt;
    }
    const std::string& time = words[0];
    if (!read_time(time, event.time_us)) {
        problem = "bad time \"" + time + "\"";
        return std::nullopt;
    }
    event.event = words[1];
    // An event begins and ends at one time unless read_access finds a folded run and puts in its
    // end.
    event.last_time_us = event.time_us;
    // Only port accesses can be folded. After another event name, words such as x3 to 2.0 are
    // plain arguments.
    if (event.event == "in" || event.event == "out") return read_access(std::move(event), problem);
    return event;
}

}  // namespace

// One bad line rejects the whole text: the events read before it are dropped, and the error names
// that line and its number.
std::optional<TraceFile> TraceFile::parse(std::string_view text, std::string* error,
                                          Folded folded) {
    TraceFile trace;
    int line_number = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // Without a newline left, all the rest is taken. npos + 1 would wrap to 0, remove nothing
        // and loop forever.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // Counted before blank lines are skipped, so that the numbers match those of an editor.
        ++line_number;
        // Drops the carriage return of a line ended by CR LF, which would otherwise stick to the
        // last word.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        std::string problem;
        auto event = parse_line(line, line_number, problem);
        if (!event) {
            if (error) {
                *error = "line " + std::to_string(line_number) + ": " + problem + ": " +
                         std::string(line);
            }
            return std::nullopt;
        }
        if (event->count == 1 || folded == Folded::keep) {
            trace.events_.push_back(std::move(*event));
            continue;
        }
        // Writes a run out as single accesses. "x4 to 9.500" at 1.000 gives the times 1.0, 1.0,
        // 1.0 and 9.5, with time_kept true, false, false, true. The run's count and end are saved
        // first, since the event is reused for each access.
        TraceEvent one = std::move(*event);
        const std::uint64_t count = one.count;
        const double last = one.last_time_us;
        one.count = 1;
        one.last_time_us = one.time_us;
        for (std::uint64_t i = 0; i < count; ++i) {
            one.time_kept = i == 0 || i + 1 == count;
            if (i + 1 == count) one.time_us = one.last_time_us = last;
            // Copied, not moved: the next round needs the same arguments.
            trace.events_.push_back(one);
        }
    }
    return trace;
}

std::optional<TraceFile> TraceFile::read(const std::string& path, std::string* error,
                                         Folded folded) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error) *error = path + ": cannot be opened";
        return std::nullopt;
    }
    std::ostringstream content;
    // An empty file marks only `content` as failed, not `file`; the text is then empty and parses
    // to a trace without events.
    content << file.rdbuf();
    if (file.bad()) {
        if (error) *error = path + ": read error";
        return std::nullopt;
    }
    std::string problem;
    auto trace = parse(content.str(), &problem, folded);
    if (!trace && error) *error = path + ": " + problem;
    return trace;
}

// Copies in the order of the trace, usable after it is gone; empty when no event has that name.
std::vector<TraceEvent> TraceFile::all(std::string_view name) const {
    std::vector<TraceEvent> found;
    for (const auto& e : events_) {
        if (e.event == name) found.push_back(e);
    }
    return found;
}

// The event at `from` is itself looked at. A start past the end finds nothing.
std::optional<std::size_t> TraceFile::first(std::string_view name, std::size_t from) const {
    for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i].event == name) return i;
    }
    return std::nullopt;
}

std::vector<std::string> TraceFile::outtextxy_texts() const {
    std::vector<std::string> texts;
    for (const auto& e : events_) {
        if (e.event != "outtextxy") continue;
        for (std::size_t i = 0; i < e.args.size(); ++i) {
            // parse_line adds an argument and its flag together, so the index fits both lists.
            if (e.quoted[i]) texts.push_back(e.args[i]);
        }
    }
    return texts;
}

}  // namespace support
