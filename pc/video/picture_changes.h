// How a display follows the graphics kit's picture at the cost of what
// changed only: the one small interface between the kit and the back ends
// that show its picture. A display keeps a PictureCopy; the kit brings it up
// to date (GraphicsKit::copy_changes) and says which rows changed since the
// last copy and, in each, which columns: the window copies those into its
// surface, a terminal redraws the cells they cover. A display that goes
// idle asks to be woken by the next change (GraphicsKit::set_change_listener
// and arm_change_notice). The columns are counted from one copy to the
// next, so one display follows the picture at a time (copy_picture is there
// for any other).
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
    PictureCopy() { seen_.fill(kNeverCopied); }

    const Picture& picture() const { return picture_; }
    // The rows the last copy brought (all of them the first time)...
    const RowSet& rows() const { return rows_; }
    // ...and of each of those, the columns (the whole row the first time).
    const ColSpans& cols() const { return cols_; }

private:
    friend class GraphicsKit;
    static constexpr std::uint64_t kNeverCopied = ~std::uint64_t(0);

    Picture picture_;
    RowSet rows_;
    ColSpans cols_{};
    // The kit's mark of each row as copied last: the generation of the
    // row's change that this copy shows.
    std::array<std::uint64_t, kScreenHeight> seen_{};
};

}  // namespace pc
