// The picture scaled onto surfaces in memory, no X server: every surface
// pixel shows the picture pixel its centre falls in, in the palette's colour,
// black around the picture; changed rows alone redraw only those rows.
#include "pc/display/picture_blit.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

Surface make_surface(int w, int h, Uint32 format) {
    Surface s(SDL_CreateRGBSurfaceWithFormat(0, w, h, SDL_BITSPERPIXEL(format), format));
    // Something that is not black, so that a border left undrawn shows.
    if (s) SDL_FillRect(s.get(), nullptr, SDL_MapRGB(s->format, 0x12, 0x34, 0x56));
    return s;
}

std::uint32_t rgb_at(const SDL_Surface& s, int x, int y) {
    const auto* p = static_cast<const std::uint8_t*>(s.pixels) + std::ptrdiff_t(y) * s.pitch +
                    std::ptrdiff_t(x) * s.format->BytesPerPixel;
    Uint32 pixel = 0;
    for (int i = 0; i < s.format->BytesPerPixel; ++i) pixel |= Uint32(p[i]) << (8 * i);
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetRGB(pixel, s.format, &r, &g, &b);
    return std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
}

std::string hex(std::uint32_t rgb) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", unsigned(rgb));
    return text;
}

// Every colour index in stripes of unequal widths and heights, so that a
// row or column taken from the wrong place shows; the palette moved away
// from its defaults.
pc::Picture test_picture() {
    pc::Picture picture;
    for (int y = 0; y < pc::kScreenHeight; ++y)
        for (int x = 0; x < pc::kScreenWidth; ++x)
            picture.index[std::size_t(y) * pc::kScreenWidth + std::size_t(x)] =
                std::uint8_t((x / 3 + y / 7 + (x * y) % 5) % 16);
    for (int i = 0; i < 16; ++i) picture.palette[std::size_t(i)] = std::uint8_t((i * 37 + 5) % 64);
    return picture;
}

// What the surface pixel (x, y) must show: black outside the picture's
// rectangle; inside, the picture pixel under the pixel's centre.
std::uint32_t expected_at(const pc::Picture& picture, const pc::PictureRect& fit, int x, int y) {
    if (x < fit.x || x >= fit.x + fit.w || y < fit.y || y >= fit.y + fit.h) return 0;
    const int px = int(std::floor((x - fit.x + 0.5) * pc::kScreenWidth / fit.w));
    const int py = int(std::floor((y - fit.y + 0.5) * pc::kScreenHeight / fit.h));
    return picture.rgb(px, py);
}

::testing::AssertionResult shows(const SDL_Surface& s, const pc::Picture& picture) {
    const pc::PictureRect fit = pc::fit_picture(s.w, s.h);
    std::ostringstream report;
    int mismatches = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const std::uint32_t want = expected_at(picture, fit, x, y);
            const std::uint32_t got = rgb_at(s, x, y);
            if (want != got && ++mismatches <= 5)
                report << "\n  (" << x << ", " << y << "): expected " << hex(want) << ", found "
                       << hex(got);
        }
    if (mismatches == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << mismatches << " pixels differ on " << s.w << "x" << s.h << report.str();
}

struct Format {
    const char* name;
    Uint32 format;
};
const Format kFormats[] = {
    {"32-bit XRGB", SDL_PIXELFORMAT_RGB888},
    {"32-bit ABGR", SDL_PIXELFORMAT_ABGR8888},
    {"24-bit BGR", SDL_PIXELFORMAT_BGR24},
};

// A surface of w x h in `format` with the whole of `picture` drawn on it by
// `blit`; empty (the failure reported) when either step fails.
Surface drawn_whole(int w, int h, Uint32 format, const pc::Picture& picture,
                    pc::PictureBlit& blit) {
    Surface surface = make_surface(w, h, format);
    if (!surface) {
        ADD_FAILURE() << "no surface: " << SDL_GetError();
        return surface;
    }
    pc::RowSet all;
    all.set();
    if (!blit.draw(*surface, picture, all, true)) {
        ADD_FAILURE() << "the whole picture could not be drawn";
        surface.reset();
    }
    return surface;
}

// The rectangles the last draw changed, one by one.
void expect_rects(const pc::PictureBlit& blit, const std::vector<SDL_Rect>& rects) {
    ASSERT_EQ(blit.rects().size(), rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const SDL_Rect got = blit.rects()[i];
        const SDL_Rect want = rects[i];
        EXPECT_TRUE(got.x == want.x && got.y == want.y && got.w == want.w && got.h == want.h)
            << "run " << i << ": expected {" << want.x << ", " << want.y << ", " << want.w << ", "
            << want.h << "}, found {" << got.x << ", " << got.y << ", " << got.w << ", " << got.h
            << "}";
    }
}

TEST(PictureBlit, ScalesIntoTheSurfaceWithBlackAroundIt) {
    struct Case {
        const char* name;
        int w, h;
    };
    const Case cases[] = {
        {"1:1", 640, 480},
        {"one spare pixel each way", 641, 481},
        {"twice, letterboxed", 1300, 1000},
        {"three times, bars above and below", 1920, 1500},
        {"smaller, bars left and right", 500, 300},
        {"half", 320, 240},
        {"one pixel short", 639, 480},
    };
    const pc::Picture picture = test_picture();
    for (const Format& format : kFormats) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format.name) + ", " + c.name);
            pc::PictureBlit blit;
            Surface surface = drawn_whole(c.w, c.h, format.format, picture, blit);
            ASSERT_TRUE(surface);
            EXPECT_TRUE(shows(*surface, picture));
            const pc::PictureRect fit = pc::fit_picture(c.w, c.h);
            ASSERT_EQ(blit.rects().size(), 1u) << "all rows are one run";
            const SDL_Rect r = blit.rects()[0];
            EXPECT_EQ((pc::PictureRect{r.x, r.y, r.w, r.h}), fit);
        }
    }
}

// A surface sized w x h, and the runs of changed rows it must redraw
// (none given: checked by the picture alone).
struct RedrawCase {
    int w, h;
    std::vector<SDL_Rect> rects;
};

// `before` drawn whole, then `after` drawn in the rows `changed` (and the
// columns `cols`, when given), in every format and size of `cases`: the
// surface must show `shown`, and the rectangles be those of the case.
void check_redraw(const pc::Picture& before, const pc::Picture& after, const pc::Picture& shown,
                  const pc::RowSet& changed, const pc::ColSpans* cols,
                  const std::vector<RedrawCase>& cases) {
    for (const Format& format : kFormats) {
        for (const RedrawCase& c : cases) {
            SCOPED_TRACE(std::string(format.name) + ", " + std::to_string(c.w) + "x" +
                         std::to_string(c.h));
            pc::PictureBlit blit;
            Surface surface = drawn_whole(c.w, c.h, format.format, before, blit);
            ASSERT_TRUE(surface);
            ASSERT_TRUE(blit.draw(*surface, after, changed, false, cols));
            EXPECT_TRUE(shows(*surface, shown)) << "what changed new, the rest as before";
            if (!c.rects.empty()) expect_rects(blit, c.rects);
        }
    }
}

TEST(PictureBlit, ChangedRowsAloneRedrawOnlyThoseRows) {
    const pc::Picture before = test_picture();
    // Rows changed and named as changed, and one row changed but not named:
    // that one must still show the old picture.
    pc::Picture after = before;
    pc::Picture shown = before;  // what the surface must show then
    pc::RowSet changed;
    const auto redraw_row = [](pc::Picture& p, int y) {
        for (int x = 0; x < pc::kScreenWidth; ++x)
            p.index[std::size_t(y) * pc::kScreenWidth + std::size_t(x)] =
                std::uint8_t((x / 5) % 16);
    };
    for (int y : {0, 100, 101, 102, 103, 300, 479}) {
        changed.set(std::size_t(y));
        redraw_row(after, y);
        redraw_row(shown, y);
    }
    redraw_row(after, 200);
    check_redraw(
        before, after, shown, changed, nullptr,
        {{640, 480, {{0, 0, 640, 1}, {0, 100, 640, 4}, {0, 300, 640, 1}, {0, 479, 640, 1}}},
         {1300,
          1000,
          {{10, 20, 1280, 2}, {10, 220, 1280, 8}, {10, 620, 1280, 2}, {10, 978, 1280, 2}}}});
}

// A few pixels of a row changed (a histogram's bars growing): only their
// columns are drawn, and the rectangles cover them, whatever the scale.
TEST(PictureBlit, ChangedColumnsAloneRedrawOnlyThoseColumns) {
    const pc::Picture before = test_picture();
    pc::Picture after = before;
    pc::Picture shown = before;
    pc::RowSet changed;
    pc::ColSpans cols{};
    struct Change {
        int y, lo, hi;
    };
    // Rows 10-11 together (one rectangle, as wide as both), a lone pixel at
    // each edge, and a column of the row changed outside its span (not drawn).
    const Change changes[] = {{10, 5, 9}, {11, 300, 302}, {200, 0, 1}, {479, 639, 640}};
    for (const Change& c : changes) {
        changed.set(std::size_t(c.y));
        cols[std::size_t(c.y)] = {std::int16_t(c.lo), std::int16_t(c.hi)};
        for (int x = c.lo; x < c.hi; ++x) {
            const std::size_t at = std::size_t(c.y) * pc::kScreenWidth + std::size_t(x);
            after.index[at] = shown.index[at] = std::uint8_t((after.index[at] + 7) % 16);
        }
    }
    after.index[std::size_t(10) * pc::kScreenWidth + 100] ^= 1;
    check_redraw(before, after, shown, changed, &cols,
                 {{640, 480, {{5, 10, 297, 2}, {0, 200, 1, 1}, {639, 479, 1, 1}}},
                  {1300, 1000, {{20, 40, 594, 4}, {10, 420, 2, 2}, {1288, 978, 2, 2}}},
                  // Columns dropped evenly: checked by the picture alone.
                  {500, 300, {}}});
}

}  // namespace
