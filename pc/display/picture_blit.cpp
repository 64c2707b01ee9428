// Scaling the picture onto an SDL surface.
#include "pc/display/picture_blit.h"

#include <SDL_pixels.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace pc {
namespace {

// The line at `p`, to be written: taken from the other processors' caches
// outright, not shared first and then asked for again at the write. A
// processor of this family without the instruction takes it for a no-op.
inline void prefetch_for_write(const void* p) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

}  // namespace

bool PictureBlit::draw(SDL_Surface& surface, const Picture& picture, const RowSet& rows, bool clear,
                       const ColSpans* cols) {
    rects_.clear();
    if (clear) SDL_FillRect(&surface, nullptr, SDL_MapRGB(surface.format, 0, 0, 0));
    if (SDL_MUSTLOCK(&surface) && SDL_LockSurface(&surface) != 0) return false;
    const PictureRect fit = fit_picture(surface.w, surface.h);
    if (int(source_x_.size()) != fit.w) {
        source_x_.resize(std::size_t(fit.w));
        for (int dx = 0; dx < fit.w; ++dx)
            source_x_[std::size_t(dx)] = std::min(
                kScreenWidth - 1,
                int((std::int64_t(2 * dx + 1) * kScreenWidth) / (2 * std::int64_t(fit.w))));
        line_.resize(std::size_t(fit.w));
        // The first surface column that shows picture column c or one right of it.
        first_column_.assign(std::size_t(kScreenWidth) + 1, fit.w);
        for (int dx = fit.w - 1; dx >= 0; --dx)
            first_column_[std::size_t(source_x_[std::size_t(dx)])] = dx;
        for (int c = kScreenWidth - 1; c >= 0; --c)
            first_column_[std::size_t(c)] =
                std::min(first_column_[std::size_t(c)], first_column_[std::size_t(c) + 1]);
    }
    // The colours in ARGB, and as the surface's own pixels: a surface of
    // four bytes a pixel takes them as they are, any other is converted.
    std::uint32_t argb[16];
    std::uint32_t own[16];
    for (int i = 0; i < 16; ++i) {
        argb[i] = 0xFF000000u | ega_to_rgb(picture.palette[std::size_t(i)]);
        own[i] = SDL_MapRGB(surface.format, std::uint8_t(argb[i] >> 16), std::uint8_t(argb[i] >> 8),
                            std::uint8_t(argb[i]));
    }
    // Two neighbouring pixels as they lie in memory, for each two indices.
    std::uint64_t pairs[256];
    for (int i = 0; i < 256; ++i) {
        std::uint32_t two[2] = {own[i & 15], own[i >> 4]};
        std::memcpy(&pairs[i], two, 8);
    }
    if (int(first_row_.size()) != kScreenHeight + 1 || first_row_.back() != fit.h) {
        // The first surface row whose centre lies in picture row y.
        first_row_.resize(std::size_t(kScreenHeight) + 1);
        for (int y = 0; y <= kScreenHeight; ++y)
            first_row_[std::size_t(y)] =
                std::min(fit.h, int((std::int64_t(y) * 2 * fit.h + kScreenHeight - 1) /
                                    (2 * std::int64_t(kScreenHeight))));
    }
    const int bytes = surface.format->BytesPerPixel;
    auto* pixels = static_cast<std::uint8_t*>(surface.pixels);
    // Of picture row y, the surface rows [top, bottom) and columns [left,
    // right) that show its changes; false when there are none.
    struct Span {
        int top, bottom, left, right;
    };
    const auto span_of = [&](int y, Span& out) {
        if (!rows.test(std::size_t(y))) return false;
        out.top = first_row_[std::size_t(y)];
        out.bottom = first_row_[std::size_t(y) + 1];
        out.left = 0;
        out.right = fit.w;
        if (cols && !clear) {
            const ColSpan span = (*cols)[std::size_t(y)];
            out.left = first_column_[std::size_t(std::clamp(int(span.lo), 0, kScreenWidth))];
            out.right = first_column_[std::size_t(std::clamp(int(span.hi), 0, kScreenWidth))];
        }
        return out.top < out.bottom && out.left < out.right;
    };
    const auto first_of = [&](const Span& span) {
        return pixels + std::ptrdiff_t(fit.y + span.top) * surface.pitch +
               std::ptrdiff_t(fit.x + span.left) * bytes;
    };
    // A window's surface may be shared with the X server, which read it
    // since the last frame: a write to a line of it waits for that line, and
    // the few changed pixels of each of many rows (a histogram's bar ends)
    // would wait one row after another. Asked for all at once first, the
    // lines come in together. The start and end of each run are enough: the
    // processor fetches the rest of a long one ahead by itself.
    constexpr std::ptrdiff_t kLine = 64;
    for (int y = 0; y < kScreenHeight; ++y) {
        Span span{};
        if (!span_of(y, span)) continue;
        const std::uint8_t* first = first_of(span);
        const std::ptrdiff_t length = std::ptrdiff_t(span.right - span.left) * bytes;
        prefetch_for_write(first);
        if (length > kLine) prefetch_for_write(first + kLine);
        prefetch_for_write(first + length - 1);
    }
    for (int y = 0; y < kScreenHeight; ++y) {
        Span span{};
        if (!span_of(y, span)) continue;
        const auto [top, bottom, left, right] = span;
        const std::uint8_t* src = &picture.index[std::size_t(y) * kScreenWidth];
        std::uint8_t* first = first_of(span);
        if (bytes == 4 && fit.w == kScreenWidth) {
            // One to one: each surface column shows its own picture column,
            // two at a time.
            int dx = left;
            for (; dx + 1 < right; dx += 2) {
                const std::uint64_t two = pairs[(src[dx] & 15) | ((src[dx + 1] & 15) << 4)];
                std::memcpy(first + std::ptrdiff_t(dx - left) * 4, &two, 8);
            }
            if (dx < right)
                std::memcpy(first + std::ptrdiff_t(dx - left) * 4, &own[src[dx] & 15], 4);
        } else if (bytes == 4) {
            for (int dx = left; dx < right; ++dx) {
                const std::uint32_t pixel = own[src[source_x_[std::size_t(dx)]] & 15];
                std::memcpy(first + std::ptrdiff_t(dx - left) * 4, &pixel, 4);
            }
        } else {
            for (int dx = left; dx < right; ++dx)
                line_[std::size_t(dx - left)] = argb[src[source_x_[std::size_t(dx)]] & 15];
            SDL_ConvertPixels(right - left, 1, SDL_PIXELFORMAT_ARGB8888, line_.data(),
                              int(line_.size() * 4), surface.format->format, first, surface.pitch);
        }
        for (int r = top + 1; r < bottom; ++r)
            std::copy_n(first, std::size_t(right - left) * std::size_t(bytes),
                        first + std::ptrdiff_t(r - top) * surface.pitch);
        // Rows next to each other make one rectangle, as wide as their
        // changes together: the columns in it not drawn again show what they
        // showed.
        SDL_Rect rect{fit.x + left, fit.y + top, right - left, bottom - top};
        if (!rects_.empty() && rects_.back().y + rects_.back().h == rect.y) {
            SDL_Rect& back = rects_.back();
            const int x0 = std::min(back.x, rect.x);
            const int x1 = std::max(back.x + back.w, rect.x + rect.w);
            back.x = x0;
            back.w = x1 - x0;
            back.h += rect.h;
        } else {
            rects_.push_back(rect);
        }
    }
    if (SDL_MUSTLOCK(&surface)) SDL_UnlockSurface(&surface);
    return true;
}

}  // namespace pc
