// The texts the graphics screen shows.
#include "pc/output/screen_texts.h"

#include <algorithm>

namespace pc {

void ScreenTexts::drawn(int x, int y, int colour, std::string_view text) {
    if (colour != 0) {
        shown_.push_back({x, y, std::string(text)});
        return;
    }
    // Place and whole text must match: "AB" survives "A" drawn over it in colour 0. Repeated
    // identical entries all go; no match changes nothing.
    std::erase_if(shown_, [&](const Shown& s) { return s.x == x && s.y == y && s.text == text; });
}

std::vector<std::string> ScreenTexts::texts() const {
    std::vector<std::string> out;
    for (const Shown& s : shown_) out.push_back(s.text);
    return out;
}

}  // namespace pc
