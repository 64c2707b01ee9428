// The picture drawn onto an SDL surface: scaled into fit_picture's rectangle
// of the surface, in the surface's own pixel format, the rest black. Needs
// no window and no video subsystem, so tests draw onto surfaces in memory.
//
// Each picture row covers the surface rows whose centre falls in it, and
// each surface column shows the picture column its centre falls in: whole
// scales give square blocks of s x s, windows smaller than the picture drop
// rows and columns evenly.
#pragma once

#include <SDL_rect.h>
#include <SDL_surface.h>

#include <cstdint>
#include <vector>

#include "pc/display/picture_fit.h"
#include "pc/video/picture_changes.h"

namespace pc {

class PictureBlit {
public:
    // Draws the picture rows in `rows`, of each only the columns in `cols`
    // when given (the rest of the surface row is taken to show the picture
    // already); `clear`: the whole surface is filled black first (the
    // border). false when the surface cannot be locked.
    bool draw(SDL_Surface& surface, const Picture& picture, const RowSet& rows, bool clear,
              const ColSpans* cols = nullptr);
    // The surface rectangles the last draw() changed, one per run of rows.
    const std::vector<SDL_Rect>& rects() const { return rects_; }

private:
    std::vector<std::uint32_t> line_;  // one scaled row, ARGB
    std::vector<int> source_x_;        // for each column of line_, its picture column
    // For each picture column, the first column of line_ at or right of it.
    std::vector<int> first_column_;
    // For each picture row (and one past the last), the first surface row it covers.
    std::vector<int> first_row_;
    std::vector<SDL_Rect> rects_;
};

}  // namespace pc
