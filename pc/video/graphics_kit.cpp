// The graphics kit's drawing operations on the picture in memory.
#include "pc/video/graphics_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "pc/video/font8x8.h"

namespace pc {
namespace {

constexpr std::size_t kPixelCount = std::size_t(kScreenWidth) * kScreenHeight;

bool on_screen(std::int64_t x, std::int64_t y) {
    return x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight;
}

std::size_t offset_of(std::int64_t x, std::int64_t y) {
    return std::size_t(y) * kScreenWidth + std::size_t(x);
}

std::uint8_t colour_index(int c) { return std::uint8_t(c & 15); }

// The midpoint algorithm's y for column x of the octant from (0, r) to the
// diagonal: the largest y >= 0 with x^2 + y^2 - y < r^2, or -1 when there is
// none. Stepping the algorithm from x - 1 lands on the same value, so drawing
// can start at any column.
std::int64_t octant_y(std::int64_t x, std::int64_t r) {
    const std::int64_t room = r * r - x * x;  // r < 2^31, so this fits
    if (room <= 0) return -1;
    auto fits = [room](std::int64_t y) { return y * y - y < room; };
    auto y = std::int64_t(std::sqrt(static_cast<long double>(room)) + 0.5L);
    while (y > 0 && !fits(y)) --y;
    while (fits(y + 1)) ++y;
    return fits(y) ? y : -1;
}

}  // namespace

std::uint32_t ega_to_rgb(int ega_value) {
    const unsigned v = unsigned(ega_value) & 63u;
    auto channel = [v](unsigned two_thirds_bit, unsigned one_third_bit) {
        return ((v >> two_thirds_bit) & 1u ? 0xAAu : 0u) + ((v >> one_third_bit) & 1u ? 0x55u : 0u);
    };
    return channel(2, 5) << 16 | channel(1, 4) << 8 | channel(0, 3);
}

std::array<std::uint8_t, 16> default_palette() {
    return {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
}

GraphicsKit::GraphicsKit() { pic_.palette = default_palette(); }

void GraphicsKit::enter() {
    std::lock_guard lock(mutex_);
    pic_.index.fill(0);
    pic_.palette = default_palette();
    color_ = 15;
    fill_color_ = 15;
    justify_h_ = 0;
    justify_v_ = 2;
    active_ = true;
    mark_all_rows();
    touched();
}

void GraphicsKit::leave() { active_ = false; }

void GraphicsKit::set_color(int c) { color_ = colour_index(c); }

void GraphicsKit::put_pixel(int x, int y, int c) {
    std::lock_guard lock(mutex_);
    if (!on_screen(x, y)) return;
    auto& p = pic_.index[offset_of(x, y)];
    const auto value = colour_index(c);
    if (p == value) return;
    p = value;
    mark(x, y);
    touched();
}

void GraphicsKit::plot(std::int64_t x, std::int64_t y, std::uint8_t c) {
    if (!on_screen(x, y)) return;
    auto& p = pic_.index[offset_of(x, y)];
    if (p == c) return;
    p = c;
    mark(x, y);
    changed_ = true;
}

void GraphicsKit::publish() {
    if (!changed_) return;
    changed_ = false;
    touched();
}

void GraphicsKit::touched() {
    // Only this thread moves the generation, under the lock, as the display
    // arms its notice: a change either comes after the arming and sees it,
    // or before, and the display sees its generation once it has armed. So
    // marking a pixel takes one locked instruction (the lock's), not two.
    generation_.store(generation_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    if (notice_armed_) {
        notice_armed_ = false;
        if (listener_) listener_();
    }
}

void GraphicsKit::arm_change_notice() const {
    std::lock_guard lock(mutex_);
    notice_armed_ = true;
}

void GraphicsKit::set_change_listener(std::function<void()> listener) const {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void GraphicsKit::draw_line(int x1, int y1, int x2, int y2) {
    // Work in (major, minor) coordinates, major along the longer axis and
    // increasing, so both directions of a line give the same pixels.
    std::int64_t a_major = x1, a_minor = y1, b_major = x2, b_minor = y2;
    const bool x_major = std::abs(b_major - a_major) >= std::abs(b_minor - a_minor);
    if (!x_major) {
        std::swap(a_major, a_minor);
        std::swap(b_major, b_minor);
    }
    if (a_major > b_major) {
        std::swap(a_major, b_major);
        std::swap(a_minor, b_minor);
    }
    const auto run = std::uint64_t(b_major - a_major);             // < 2^32
    const auto rise = std::uint64_t(std::abs(b_minor - a_minor));  // <= run
    const std::int64_t minor_step = b_minor >= a_minor ? 1 : -1;

    // Only the steps whose major coordinate is on the screen can show.
    const std::int64_t major_size = x_major ? kScreenWidth : kScreenHeight;
    const std::int64_t first = std::max<std::int64_t>(0, -a_major);
    const std::int64_t last = std::min<std::int64_t>(std::int64_t(run), major_size - 1 - a_major);
    if (first > last) return;

    // At step i the minor offset is i * rise / run rounded, a half rounded
    // down; kept as quotient and remainder so that nothing overflows.
    const std::uint64_t start = std::uint64_t(first) * rise;  // < 2^64
    std::uint64_t whole = run == 0 ? 0 : start / run;
    std::uint64_t part = run == 0 ? 0 : start % run;
    const auto c = colour_index(color_);
    for (std::int64_t i = first; i <= last; ++i) {
        const std::uint64_t offset = whole + (2 * part > run ? 1 : 0);
        const std::int64_t major = a_major + i;
        const std::int64_t minor = a_minor + minor_step * std::int64_t(offset);
        if (x_major) {
            plot(major, minor, c);
        } else {
            plot(minor, major, c);
        }
        part += rise;
        if (part >= run && run != 0) {
            part -= run;
            ++whole;
        }
    }
}

void GraphicsKit::line(int x1, int y1, int x2, int y2) {
    std::lock_guard lock(mutex_);
    draw_line(x1, y1, x2, y2);
    publish();
}

void GraphicsKit::rectangle(int left, int top, int right, int bottom) {
    std::lock_guard lock(mutex_);
    draw_line(left, top, right, top);
    draw_line(right, top, right, bottom);
    draw_line(right, bottom, left, bottom);
    draw_line(left, bottom, left, top);
    publish();
}

void GraphicsKit::circle(int x, int y, int r) {
    if (r < 0) return;
    std::lock_guard lock(mutex_);
    const std::int64_t radius = std::max(r, 1);
    const std::int64_t cx = x, cy = y;

    // The octant point (u, v), 0 <= u <= v, shows as (cx +- u, cy +- v) and
    // (cx +- v, cy +- u); each of those can be on the screen only for a span
    // of u no longer than the screen, so only those spans are walked.
    struct Span {
        std::int64_t from, to;
    };
    std::array<Span, 4> spans{{{-cx, kScreenWidth - 1 - cx},
                               {cx - (kScreenWidth - 1), cx},
                               {-cy, kScreenHeight - 1 - cy},
                               {cy - (kScreenHeight - 1), cy}}};
    for (auto& s : spans) {
        s.from = std::max<std::int64_t>(s.from, 0);
        s.to = std::min(s.to, radius);
    }
    std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.from < b.from; });

    const auto c = colour_index(color_);
    std::int64_t u = -1, v = 0;  // the last octant point drawn
    // Draws the octant points from..to; false once past the diagonal, where
    // the octant is complete.
    auto walk = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t next = std::max(from, u + 1); next <= to; ++next) {
            if (next == u + 1 && u >= 0) {
                // The midpoint step: stay on row v unless the point between
                // v and v - 1 lies outside the circle.
                if (next * next + v * v - v >= radius * radius) --v;
            } else {
                v = octant_y(next, radius);
            }
            u = next;
            if (u > v) return false;
            plot(cx + u, cy + v, c);
            plot(cx - u, cy + v, c);
            plot(cx + u, cy - v, c);
            plot(cx - u, cy - v, c);
            plot(cx + v, cy + u, c);
            plot(cx - v, cy + u, c);
            plot(cx + v, cy - u, c);
            plot(cx - v, cy - u, c);
        }
        return true;
    };
    for (const auto& s : spans) {
        if (!walk(s.from, s.to)) break;
    }
    publish();
}

void GraphicsKit::flood_fill(int x, int y, int border) {
    std::lock_guard lock(mutex_);
    const auto edge = colour_index(border);
    if (!on_screen(x, y) || pic_.index[offset_of(x, y)] == edge) return;
    const auto fill = colour_index(fill_color_);

    // A pixel is marked when it is queued, before its colour changes, so the
    // fill never looks at its own work and stops whether or not the fill
    // colour is the border colour.
    std::vector<bool> seen(kPixelCount, false);
    std::vector<std::uint32_t> pending;
    pending.reserve(4096);
    auto visit = [&](std::int64_t px, std::int64_t py) {
        if (!on_screen(px, py)) return;
        const auto at = offset_of(px, py);
        if (seen[at] || pic_.index[at] == edge) return;
        seen[at] = true;
        pending.push_back(std::uint32_t(at));
    };
    visit(x, y);
    while (!pending.empty()) {
        const std::uint32_t at = pending.back();
        pending.pop_back();
        const std::int64_t px = at % kScreenWidth, py = at / kScreenWidth;
        plot(px, py, fill);
        visit(px - 1, py);
        visit(px + 1, py);
        visit(px, py - 1);
        visit(px, py + 1);
    }
    publish();
}

void GraphicsKit::set_text_justify(int h, int v) {
    if (h >= 0 && h <= 2) justify_h_ = h;
    if (v >= 0 && v <= 2) justify_v_ = v;
}

void GraphicsKit::out_text_xy(int x, int y, std::string_view text) {
    constexpr std::int64_t kCell = 8;
    std::lock_guard lock(mutex_);
    const auto n = std::int64_t(text.size());
    std::int64_t left = x;
    if (justify_h_ == 1) left = x - (4 * n - 1);
    if (justify_h_ == 2) left = x - kCell * n + 1;
    std::int64_t top = y;
    if (justify_v_ == 1) top = y - 4;
    if (justify_v_ == 0) top = y - (kCell - 1);
    if (top < 0 || top + kCell > kScreenHeight) return;

    const auto c = colour_index(color_);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t cell = left + kCell * i;
        if (cell < 0 || cell + kCell > kScreenWidth) continue;
        const auto& rows = glyph(static_cast<unsigned char>(text[std::size_t(i)]));
        for (std::int64_t row = 0; row < kCell; ++row) {
            for (std::int64_t col = 0; col < kCell; ++col) {
                if (rows[std::size_t(row)] & (0x80u >> col)) plot(cell + col, top + row, c);
            }
        }
    }
    publish();
}

void GraphicsKit::set_palette(int index, int value) {
    if (index < 0 || index > 15 || value < 0) return;
    std::lock_guard lock(mutex_);
    pic_.palette[std::size_t(index)] = std::uint8_t(value & 63);
    touched();
}

void GraphicsKit::clear_device() {
    std::lock_guard lock(mutex_);
    pic_.index.fill(0);
    mark_all_rows();
    touched();
}

void GraphicsKit::copy_picture(Picture& out) const {
    std::lock_guard lock(mutex_);
    out = pic_;
}

void GraphicsKit::copy_changes(PictureCopy& copy) const {
    constexpr int kBandRows = 8;
    copy.rows_.reset();
    for (int band = 0; band < kScreenHeight; band += kBandRows) {
        std::lock_guard lock(mutex_);
        if (band == 0) copy.picture_.palette = pic_.palette;
        for (int y = band; y < band + kBandRows; ++y) {
            const auto row = std::size_t(y);
            const ColSpan changed = std::exchange(changed_cols_[row], kNoColumns);
            if (rows_[row] == copy.seen_[row]) continue;
            const ColSpan span =
                copy.seen_[row] == PictureCopy::kNeverCopied || changed.lo >= changed.hi ? ColSpan{}
                                                                                         : changed;
            copy.seen_[row] = rows_[row];
            const auto begin = std::ptrdiff_t(row * kScreenWidth + std::size_t(span.lo));
            std::copy_n(pic_.index.begin() + begin, span.hi - span.lo,
                        copy.picture_.index.begin() + begin);
            copy.cols_[row] = span;
            copy.rows_.set(row);
        }
    }
}

}  // namespace pc
