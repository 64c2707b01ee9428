// How a display follows the graphics kit's picture at the cost of what
// changed only: the one small interface between the kit and the back ends
// that show its picture. A display keeps a PictureCopy; the kit brings it up
// to date (GraphicsKit::copy_changes) and says which rows changed since the
// last copy and, in each, which columns: the window copies those into its
// surface, a terminal redraws the cells they cover. A display that goes
// idle asks to be woken by the next change (GraphicsKit::set_change_listener
// and arm_change_notice). The changes are counted from one copy to the
// next, whichever PictureCopy it brings up to date, so one display follows
// the picture at a time (copy_picture is there for any other).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "pc/video/picture.h"

namespace pc {

using RowSet = std::bitset<kScreenHeight>;
// Of a row, the columns [lo, hi) that changed (lo >= hi: none; the default
// is the whole row).
struct ColSpan {
    std::int16_t lo = 0;
    std::int16_t hi = kScreenWidth;
};
// No column: what any column widens.
constexpr ColSpan kNoColumns{kScreenWidth, 0};
using ColSpans = std::array<ColSpan, kScreenHeight>;

class GraphicsKit;

// One display's copy of the picture, and what the last copy brought.
class PictureCopy {
public:
    const Picture& picture() const { return picture_; }
    // The rows the last copy brought (all of them the first time)...
    const RowSet& rows() const { return rows_; }
    // ...and of each of those, the columns (the whole row the first time).
    const ColSpans& cols() const { return cols_; }

private:
    friend class GraphicsKit;

    Picture picture_;
    RowSet rows_;
    ColSpans cols_{};
    bool copied_ = false;  // once: every row after that only as it changes
};

}  // namespace pc
