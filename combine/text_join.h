// Text joined the way the rule, the reasons and the table are written:
// items into a list, words into lines of a width.
#pragma once

#include <cstddef>
#include <string>

namespace combine {

// `item` added to a list of `separator`-separated items.
inline void add_to(std::string& list, const char* separator, const std::string& item) {
    if (!list.empty()) list += separator;
    list += item;
}

// `text` in lines of at most `width`, broken at blanks, the later ones indented.
inline std::string wrapped(const std::string& text, std::size_t width) {
    std::string out, line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = "  ";
        } else if (!line.empty() && line != "  ") {
            line += ' ';
        }
        line += word;
        at = end + 1;
    }
    return out + line + "\n";
}

}  // namespace combine
