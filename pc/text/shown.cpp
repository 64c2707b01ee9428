// Values from outside as messages show them.
#include "pc/text/shown.h"

#include <cstdio>

namespace pc {
namespace {

// One character of a UTF-8 text, or one byte that is no UTF-8.
struct Step {
    char32_t code;
    std::size_t size;
    bool valid;
};

Step step_at(std::string_view text, std::size_t at) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    const Step no_utf8{first, 1, false};
    if (first < 0x80) return {first, 1, true};
    std::size_t size;
    char32_t code;
    char32_t least;  // a shorter form would do below it (an overlong form)
    if ((first & 0xE0) == 0xC0) {
        size = 2, code = first & 0x1Fu, least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        size = 3, code = first & 0x0Fu, least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        size = 4, code = first & 0x07u, least = 0x10000;
    } else {
        return no_utf8;
    }
    if (at + size > text.size()) return no_utf8;
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return no_utf8;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return no_utf8;
    return {code, size, true};
}

// Characters that act on a terminal or turn the text around it: C1
// controls, the line and paragraph separators, the direction marks that
// embed, override or isolate.
bool escaped_character(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Appends the step at `at` of `text` as shown; `ours` keeps line breaks
// and backslashes (terminal_safe).
void append(std::string& out, std::string_view text, std::size_t at, const Step& s, bool ours) {
    char escape[16];
    if (!s.valid || s.code == 0x7F ||
        (s.code < 0x20 && s.code != '\n' && s.code != '\r' && s.code != '\t' && s.code != 0x1B)) {
        std::snprintf(escape, sizeof escape, "\\x%02X",
                      unsigned(static_cast<unsigned char>(text[at])));
        out += escape;
    } else if (s.code == '\n') {
        out += ours ? "\n" : "\\n";
    } else if (s.code == '\r') {
        out += "\\r";
    } else if (s.code == '\t') {
        out += "\\t";
    } else if (s.code == 0x1B) {
        out += "\\e";
    } else if (s.code == '\\') {
        out += ours ? "\\" : "\\\\";
    } else if (escaped_character(s.code)) {
        std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(s.code));
        out += escape;
    } else {
        out.append(text.substr(at, s.size));
    }
}

}  // namespace

std::string shown(std::string_view text, std::size_t in_full) {
    std::string out;
    const bool cut = text.size() > in_full;
    const std::size_t shown_bytes = cut ? in_full * 3 / 4 : text.size();
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++characters) {
        const Step s = step_at(text, at);
        if (at + s.size <= shown_bytes) append(out, text, at, s, false);
        at += s.size;
    }
    if (cut) out += "... (" + std::to_string(characters) + " characters)";
    return out;
}

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Step s = step_at(text, at);
        append(out, text, at, s, true);
        at += s.size;
    }
    return out;
}

}  // namespace pc
