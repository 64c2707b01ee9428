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
// copy_changes() (picture_changes.h), generation() and arm_change_notice()
// at any time; all are safe against concurrent drawing. Drawing takes no
// lock: a live histogram plots a pixel a character, and a lock a pixel, its
// cache line shared with the thread that copies, cost as much as the rest
// of the character's work. A pixel is a store and a mark of its row's
// changed columns; a copy takes each row's mark before it copies the row,
// so a change made while it copies is either in that copy or marked for the
// next one, never lost.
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

namespace pc {

namespace kit_detail {
// One row's changed columns [lo, hi) as one word: lo in the low half.
constexpr std::uint32_t packed(ColSpan s) {
    return std::uint32_t(std::uint16_t(s.lo)) | std::uint32_t(std::uint16_t(s.hi)) << 16;
}
constexpr ColSpan unpacked(std::uint32_t w) {
    return {std::int16_t(w & 0xFFFF), std::int16_t(w >> 16)};
}
}  // namespace kit_detail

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

    // A consistent copy of the whole picture (snapshots take it): one between
    // two drawing operations. Taken from another thread while the drawing
    // goes on, it holds the drawing thread at the start of its next
    // operation once a try has met one under way.
    void copy_picture(Picture& out) const;
    // A counter that moves whenever the picture or palette changes (and
    // only then: drawing wholly off the screen, or over pixels already of
    // that colour, leaves it).
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // Brings `copy` up to date: the palette, and the rows changed since the
    // last copy (of a row copied before, only its columns changed since),
    // which it then names (picture_changes.h). The drawing thread never
    // waits for it; a change landing while it copies is in this copy or in
    // the next.
    void copy_changes(PictureCopy& copy) const;

    // A display thread that goes idle asks to be woken by the next change:
    // after arm_change_notice(), the next change calls the listener once, on
    // the drawing thread (so it must be quick and must not draw). Look at
    // generation() after arming: a change just before it was not noticed.
    void set_change_listener(std::function<void()> listener) const;
    void arm_change_notice() const;

private:
    static constexpr std::uint32_t kNoSpan = kit_detail::packed(kNoColumns);
    static constexpr std::uint32_t kWholeRow = kit_detail::packed(ColSpan{});

    // The pixels are read by the copying thread as they are written: every
    // access goes through an atomic reference (relaxed: a plain load or
    // store), the order comes from the marks.
    std::uint8_t pixel(std::size_t at) const {
        return std::atomic_ref(const_cast<std::uint8_t&>(pic_.index[at]))
            .load(std::memory_order_relaxed);
    }
    void set_pixel(std::size_t at, std::uint8_t c) {
        std::atomic_ref(pic_.index[at]).store(c, std::memory_order_relaxed);
    }
    void set_all_pixels(std::uint8_t c);
    void set_palette_entry(std::size_t i, std::uint8_t v) {
        std::atomic_ref(pic_.palette[i]).store(v, std::memory_order_relaxed);
    }

    // Every operation that writes pixels or the palette draws between
    // these two (a count that is odd meanwhile: copy_picture's check).
    void begin_drawing() {
        if (copy_waiting_.load(std::memory_order_relaxed) != 0) [[unlikely]]
            let_copy_through();
        drawing_.store(drawing_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void end_drawing() {
        drawing_.store(drawing_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    struct Drawing {
        explicit Drawing(GraphicsKit& kit) : kit_(kit) { kit_.begin_drawing(); }
        ~Drawing() { kit_.end_drawing(); }
        Drawing(const Drawing&) = delete;
        Drawing& operator=(const Drawing&) = delete;
        GraphicsKit& kit_;
    };
    void let_copy_through() const;

    // The helpers below are for an operation under way (Drawing).
    void plot(std::int64_t x, std::int64_t y, std::uint8_t c);  // clipped
    void draw_line(int x1, int y1, int x2, int y2);
    // Moves the generation if anything was plotted since the last call.
    void publish();
    // The picture changed: rows marked already.
    void touched();
    // The row's mark widened by column x, stored after the pixel: a copy
    // that takes the mark sees the pixel. Stored even when it is no wider,
    // as a copy may have taken it since it was read.
    void mark(std::int64_t x, std::int64_t y) {
        auto& mark = changed_cols_[std::size_t(y)];
        const ColSpan was = kit_detail::unpacked(mark.load(std::memory_order_relaxed));
        mark.store(kit_detail::packed(
                       {std::min(was.lo, std::int16_t(x)), std::max(was.hi, std::int16_t(x + 1))}),
                   std::memory_order_release);
    }
    void mark_all_rows() {
        for (auto& mark : changed_cols_) mark.store(kWholeRow, std::memory_order_release);
    }
    void notify();

    const bool heavy_barrier_;  // arm_change_notice's barrier is the drawer's too
    Picture pic_;
    // The columns of each row changed since the last copy (packed), taken
    // by copy_changes.
    mutable std::array<std::atomic<std::uint32_t>, kScreenHeight> changed_cols_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> drawing_{0};     // odd while an operation draws
    mutable std::atomic<int> copy_waiting_{0};  // copy_picture's that wait for a gap
    // The display thread's, hence mutable: a const kit still wakes it.
    mutable std::atomic<bool> notice_armed_{false};
    mutable std::mutex listener_mutex_;
    mutable std::function<void()> listener_;  // under listener_mutex_
    bool changed_ = false;
    bool active_ = false;
    int color_ = 15;
    int fill_color_ = 15;
    int justify_h_ = 0;
    int justify_v_ = 2;  // top
};

}  // namespace pc
