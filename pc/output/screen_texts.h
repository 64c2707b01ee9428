// The texts the graphics screen shows, for the run journal: every text
// drawn since the screen was last cleared, in drawing order, less those
// drawn over again in the background colour (index 0) at the same place,
// which is how a program erases one (orvane's "ENTER TO START").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc {

class ScreenTexts {
public:
    void drawn(int x, int y, int colour, std::string_view text);
    // Graphics entered, or the screen cleared.
    void cleared() { shown_.clear(); }
    std::vector<std::string> texts() const;

private:
    struct Shown {
        int x, y;
        std::string text;
    };
    std::vector<Shown> shown_;
};

}  // namespace pc
