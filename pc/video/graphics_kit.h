// The graphics kit's core: a 640 x 480 screen of colour indices 0-15, a
// 16-entry palette of 6-bit EGA colour values, and the drawing state (colour,
// fill, text justification). Every drawing operation changes only this
// picture in memory; a display back end (pc/display) shows it.
//
// The kit does not decide what happens when a program draws while graphics
// is off: the caller checks active() first (see screen/).
//
// Coordinates are plain ints and may lie anywhere, far off the screen
// included: whatever falls outside is dropped pixel by pixel, and the part on
// the screen is exactly what the whole figure would have put there. The work
// done is bounded by the screen, not by how far away the figure is.
//
// Thread safety: one thread draws. A display thread may call copy_picture(),
// copy_changes() (picture_changes.h) and generation() at any time; all are
// safe against concurrent drawing.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "pc/video/picture.h"
#include "pc/video/picture_changes.h"
#include "pc/video/spin_mutex.h"

namespace pc {

class GraphicsKit {
public:
    // Inactive, all pixels 0, default palette.
    GraphicsKit();

    // Enters graphics: all pixels 0, colour 15, solid fill in 15, left/top
    // justification, default palette.
    void enter();
    // Leaves graphics; the picture stays in memory as it was last shown.
    void leave();
    bool active() const { return active_; }

    int max_x() const { return kScreenWidth - 1; }
    int max_y() const { return kScreenHeight - 1; }

    // Colour of later lines, rectangles, circles and text: c & 15.
    void set_color(int c);
    int color() const { return color_; }
    // One pixel of colour c & 15; dropped when off the screen.
    void put_pixel(int x, int y, int c);
    // One pixel thick, both end points included. The pixels are Bresenham's:
    // one per step along the longer axis, the nearest to the ideal line, a
    // tie going to the side of the end point that is first along that axis.
    // So a line covers the same pixels whichever end it is drawn from.
    void line(int x1, int y1, int x2, int y2);
    // The four edges as lines.
    void rectangle(int left, int top, int right, int bottom);
    // One-pixel 8-connected outline (midpoint algorithm), 8-way symmetric
    // about (x, y), aspect 1:1. Radius 0 is drawn as 1, i.e. the four pixels
    // next to the centre; the centre is never set. Nothing for r < 0.
    void circle(int x, int y, int r);
    // Fills outwards (4-connected) from (x, y) with the fill colour up to
    // pixels of colour border & 15; the fill colour may equal the border
    // colour or differ from it. Nothing happens when (x, y) is off screen or
    // already of the border colour.
    void flood_fill(int x, int y, int border);
    // h: 0 left, 1 centre, 2 right. v: 0 bottom, 1 centre, 2 top. A value
    // outside 0-2 leaves that direction as it was.
    void set_text_justify(int h, int v);
    // 8 x 8 font, n characters side by side. h = 0 puts the first column at
    // x, h = 1 at x - (4n - 1), h = 2 the last column at x. v = 2 puts the top
    // row at y, v = 1 at y - 4, v = 0 the bottom row at y. Glyph pixels only,
    // in the current colour (the cell background is left alone); a character
    // is drawn only when its whole cell is on the screen.
    void out_text_xy(int x, int y, std::string_view text);
    // Ignored for an index outside 0-15 or a negative value; values above 63
    // keep their low 6 bits. Pixels already drawn show the new colour.
    void set_palette(int index, int value);
    // Every pixel to 0.
    void clear_device();

    // For the drawing thread only.
    const Picture& picture() const { return pic_; }

    // A consistent copy of the whole picture (snapshots take it), and a counter that moves
    // whenever the picture or palette changes (and only then: drawing wholly
    // off the screen, or over pixels already of that colour, leaves it).
    void copy_picture(Picture& out) const;
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // Brings `copy` up to date: the palette, and the rows changed since its
    // last copy (of a row copied before, only its columns changed since),
    // which it then names (picture_changes.h). Copied in bands of a few rows,
    // each band consistent in itself: the drawing thread never waits more
    // than a band's copy, and a change landing between two bands is simply
    // shown in the next frame.
    void copy_changes(PictureCopy& copy) const;

    // A display thread that goes idle asks to be woken by the next change:
    // after arm_change_notice(), the next change calls the listener once, on
    // the drawing thread (so it must be quick and must not draw). Look at
    // generation() after arming: a change just before it was not noticed.
    void set_change_listener(std::function<void()> listener) const;
    void arm_change_notice() const;

private:
    // The helpers below expect the caller to hold the lock.
    void plot(std::int64_t x, std::int64_t y, std::uint8_t c);  // clipped
    void draw_line(int x1, int y1, int x2, int y2);
    // Moves the generation if anything was plotted since the last call.
    void publish();
    // The picture changed: rows marked with the new generation already.
    void touched();
    void mark(std::int64_t x, std::int64_t y) {
        rows_[std::size_t(y)] = generation_.load(std::memory_order_relaxed) + 1;
        ColSpan& span = changed_cols_[std::size_t(y)];
        span.lo = std::min(span.lo, std::int16_t(x));
        span.hi = std::max(span.hi, std::int16_t(x + 1));
    }
    void mark_all_rows() {
        rows_.fill(generation_.load(std::memory_order_relaxed) + 1);
        changed_cols_.fill(ColSpan{});
    }

    mutable SpinMutex mutex_;
    Picture pic_;
    // For each row, the generation of its last change (what a copy has seen
    // of it: PictureCopy). Under mutex_.
    std::array<std::uint64_t, kScreenHeight> rows_{};
    // The columns of each row changed since the last copy_changed_rows():
    // mutable, as that copy is of a const kit. Under mutex_.
    mutable ColSpans changed_cols_{};
    std::atomic<std::uint64_t> generation_{0};
    // The display thread's, hence mutable: a const kit still wakes it. Under mutex_.
    mutable bool notice_armed_ = false;
    mutable std::function<void()> listener_;  // under mutex_
    bool changed_ = false;
    bool active_ = false;
    int color_ = 15;
    int fill_color_ = 15;
    int justify_h_ = 0;
    int justify_v_ = 2;  // top
};

}  // namespace pc
