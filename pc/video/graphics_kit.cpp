// The graphics kit's drawing operations on the picture in memory.
#include "pc/video/graphics_kit.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "pc/video/font8x8.h"

namespace pc {
namespace {

constexpr std::size_t kPixelCount = std::size_t(kScreenWidth) * kScreenHeight;
static_assert(kPixelCount % sizeof(std::uint64_t) == 0);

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

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The change notice is a store and a load on each side (the drawer: the
// generation, then whether a notice is armed; the display: the arming,
// then the generation), which only a full barrier on both sides keeps from
// passing each other. The drawer's would cost a locked instruction a
// pixel; so the display, which arms rarely, makes it for both: a membarrier
// runs a barrier on every thread of the process. Where the kernel has none,
// both sides fence.
bool heavy_barrier_registered() {
    static const bool registered =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return registered;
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

GraphicsKit::GraphicsKit() : heavy_barrier_(heavy_barrier_registered()) {
    pic_.palette = default_palette();
    mark_all_rows();
}

// Only the drawing thread writes the pixels, so it may read them a word at a
// time (a copy going on only reads them too): the few words that are not
// all `c` yet are written, a pixel at a time.
void GraphicsKit::set_all_pixels(std::uint8_t c) {
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    const std::uint64_t all_c = 0x0101010101010101ULL * c;
    for (std::size_t at = 0; at < kPixelCount; at += kWord) {
        std::uint64_t word = 0;
        std::memcpy(&word, &pic_.index[at], kWord);
        if (word == all_c) continue;
        for (std::size_t i = at; i < at + kWord; ++i)
            if (pixel(i) != c) set_pixel(i, c);
    }
}

void GraphicsKit::enter() {
    const Drawing drawing(*this);
    set_all_pixels(0);
    const auto palette = default_palette();
    for (std::size_t i = 0; i < palette.size(); ++i) set_palette_entry(i, palette[i]);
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
    if (!on_screen(x, y)) return;
    const std::size_t at = offset_of(x, y);
    const auto value = colour_index(c);
    if (pixel(at) == value) return;
    const Drawing drawing(*this);
    set_pixel(at, value);
    mark(x, y);
    touched();
}

void GraphicsKit::plot(std::int64_t x, std::int64_t y, std::uint8_t c) {
    if (!on_screen(x, y)) return;
    const std::size_t at = offset_of(x, y);
    if (pixel(at) == c) return;
    set_pixel(at, c);
    mark(x, y);
    changed_ = true;
}

void GraphicsKit::publish() {
    if (!changed_) return;
    changed_ = false;
    touched();
}

// Only this thread moves the generation. A display that armed its notice
// after this store sees the new generation; one that armed before it is
// seen here (the barriers: see heavy_barrier_registered).
void GraphicsKit::touched() {
    generation_.store(generation_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    if (heavy_barrier_)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
    if (notice_armed_.load(std::memory_order_relaxed)) [[unlikely]]
        notify();
}

void GraphicsKit::notify() {
    if (!notice_armed_.exchange(false, std::memory_order_acq_rel)) return;
    const std::lock_guard lock(listener_mutex_);
    if (listener_) listener_();
}

void GraphicsKit::arm_change_notice() const {
    notice_armed_.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (heavy_barrier_) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

void GraphicsKit::set_change_listener(std::function<void()> listener) const {
    const std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

void GraphicsKit::let_copy_through() const {
    while (copy_waiting_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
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
    const Drawing drawing(*this);
    draw_line(x1, y1, x2, y2);
    publish();
}

void GraphicsKit::rectangle(int left, int top, int right, int bottom) {
    const Drawing drawing(*this);
    draw_line(left, top, right, top);
    draw_line(right, top, right, bottom);
    draw_line(right, bottom, left, bottom);
    draw_line(left, bottom, left, top);
    publish();
}

void GraphicsKit::circle(int x, int y, int r) {
    if (r < 0) return;
    const Drawing drawing(*this);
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
    const auto edge = colour_index(border);
    if (!on_screen(x, y) || pixel(offset_of(x, y)) == edge) return;
    const Drawing drawing(*this);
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
        if (seen[at] || pixel(at) == edge) return;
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
    const Drawing drawing(*this);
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
    const Drawing drawing(*this);
    set_palette_entry(std::size_t(index), std::uint8_t(value & 63));
    touched();
}

void GraphicsKit::clear_device() {
    const Drawing drawing(*this);
    set_all_pixels(0);
    mark_all_rows();
    touched();
}

// A try that meets an operation under way, or one that began while it
// copied, is made again; after a second such try the drawing thread is
// held at the start of its next operation until the copy is through.
void GraphicsKit::copy_picture(Picture& out) const {
    bool holding = false;
    for (int tries = 0;; ++tries) {
        const std::uint64_t before = drawing_.load(std::memory_order_acquire);
        if (before % 2 == 0) {
            for (std::size_t at = 0; at < kPixelCount; ++at) out.index[at] = pixel(at);
            for (std::size_t i = 0; i < out.palette.size(); ++i)
                out.palette[i] = std::atomic_ref(const_cast<std::uint8_t&>(pic_.palette[i]))
                                     .load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (drawing_.load(std::memory_order_relaxed) == before) break;
        }
        if (tries == 1) {
            holding = true;
            copy_waiting_.fetch_add(1, std::memory_order_seq_cst);
        }
        pause_briefly();
    }
    if (holding) copy_waiting_.fetch_sub(1, std::memory_order_release);
}

// Each row's mark is taken before the row is copied: what is drawn on it
// from then on marks it again, for the next copy.
void GraphicsKit::copy_changes(PictureCopy& copy) const {
    // Everything drawn before the last change moved the generation is seen.
    (void)generation();
    copy.rows_.reset();
    for (std::size_t i = 0; i < copy.picture_.palette.size(); ++i)
        copy.picture_.palette[i] = std::atomic_ref(const_cast<std::uint8_t&>(pic_.palette[i]))
                                       .load(std::memory_order_relaxed);
    const bool whole = !std::exchange(copy.copied_, true);
    for (std::size_t row = 0; row < std::size_t(kScreenHeight); ++row) {
        auto& mark = changed_cols_[row];
        if (!whole && mark.load(std::memory_order_relaxed) == kNoSpan) continue;
        const ColSpan changed =
            kit_detail::unpacked(mark.exchange(kNoSpan, std::memory_order_acquire));
        if (!whole && changed.lo >= changed.hi) continue;
        const ColSpan span = whole ? ColSpan{} : changed;
        const std::size_t begin = row * kScreenWidth + std::size_t(span.lo);
        for (std::size_t at = begin; at < begin + std::size_t(span.hi - span.lo); ++at)
            copy.picture_.index[at] = pixel(at);
        copy.cols_[row] = span;
        copy.rows_.set(row);
    }
}

}  // namespace pc
