// Scaling the picture onto an SDL surface.
#include "pc/display/picture_blit.h"

#include <SDL_pixels.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace pc {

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
    // The first surface row whose centre lies in picture row y.
    const auto first_row = [&](int y) {
        return int((std::int64_t(y) * 2 * fit.h + kScreenHeight - 1) /
                   (2 * std::int64_t(kScreenHeight)));
    };
    const int bytes = surface.format->BytesPerPixel;
    auto* pixels = static_cast<std::uint8_t*>(surface.pixels);
    for (int y = 0; y < kScreenHeight; ++y) {
        if (!rows.test(std::size_t(y))) continue;
        const int top = std::max(0, first_row(y));
        const int bottom = std::min(fit.h, first_row(y + 1));
        if (top >= bottom) continue;
        // The surface columns [left, right) that show the changed picture columns.
        int left = 0;
        int right = fit.w;
        if (cols && !clear) {
            const ColSpan span = (*cols)[std::size_t(y)];
            left = int(std::lower_bound(source_x_.begin(), source_x_.end(), int(span.lo)) -
                       source_x_.begin());
            right = int(std::lower_bound(source_x_.begin(), source_x_.end(), int(span.hi)) -
                        source_x_.begin());
            if (left >= right) continue;
        }
        const std::uint8_t* src = &picture.index[std::size_t(y) * kScreenWidth];
        std::uint8_t* first = pixels + std::ptrdiff_t(fit.y + top) * surface.pitch +
                              std::ptrdiff_t(fit.x + left) * bytes;
        if (bytes == 4) {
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
