// Text on the kit's screen and the 8 x 8 font it is drawn in.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pc/video/font8x8.h"
#include "pc/video/graphics_kit.h"
#include "picture_checks.h"

namespace pc {
namespace {

using testing::lit_exactly;
using testing::none_where;
using testing::PointSet;

// Bit 7 of a row byte is the leftmost pixel: a row of 0x80 lights column 0 only, 0x01 column 7
// only. Both col and row must lie in 0-7.
bool glyph_bit(unsigned char c, int col, int row) {
    return (glyph(c)[std::size_t(row)] >> (7 - col)) & 1u;
}

// The pixels of `text` with its cells side by side from (left, top), leaving
// out the characters whose cell index is in `skipped`.
PointSet text_pixels(std::string_view text, std::int64_t left, std::int64_t top,
                     const std::vector<int>& skipped = {}) {
    PointSet s;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A skipped character still uses up its cell, because positions come from i: with 0
        // skipped in "ABC", B stays at left + 8.
        if (std::find(skipped.begin(), skipped.end(), int(i)) != skipped.end()) continue;
        for (int row = 0; row < 8; ++row) {
            for (int col = 0; col < 8; ++col) {
                if (glyph_bit(static_cast<unsigned char>(text[i]), col, row)) {
                    // The sum is done in 64 bits because the off-screen cases start cells near
                    // INT_MIN and INT_MAX, where int arithmetic could overflow.
                    s.insert({left + 8 * std::int64_t(i) + col, top + row});
                }
            }
        }
    }
    return s;
}

class TextTest : public ::testing::Test {
protected:
    void SetUp() override { kit.enter(); }
    GraphicsKit kit;
};

TEST_F(TextTest, TheCentredStartPromptFillsItsBox) {
    constexpr std::string_view prompt = "ENTER TO START";
    kit.set_text_justify(1, 1);
    // Fourteen characters make 112 columns. The left edge is 320 - 55 = 265 and the last column
    // 265 + 111 = 376; the top is 400 - 4 = 396, the last row 403.
    kit.out_text_xy(320, 400, prompt);
    const auto& p = kit.picture();
    EXPECT_TRUE(none_where(p, "outside columns 265-376, rows 396-403", [&](int x, int y) {
        return p.at(x, y) != 0 && (x < 265 || x > 376 || y < 396 || y > 403);
    }));
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        // The space glyph is blank, so its cell would fail the check for a lit pixel.
        if (prompt[i] == ' ') continue;
        bool any = false;
        for (int y = 396; y <= 403; ++y) {
            for (int x = 265 + 8 * int(i); x < 273 + 8 * int(i); ++x) any = any || p.at(x, y) == 15;
        }
        EXPECT_TRUE(any) << "cell " << i << " ('" << prompt[i] << "') at column " << 265 + 8 * i
                         << " is empty";
    }
    EXPECT_TRUE(lit_exactly(p, text_pixels(prompt, 265, 396)));
}

TEST_F(TextTest, JustificationPlacesTheCells) {
    struct Case {
        int h, v, x, y;
        int left, top;  // of the first cell
    };
    // "ABC" is 24 columns by 8 rows. Horizontally, 0 starts at x, 1 at x - 11 and 2 at x - 23, so
    // the last column falls on x itself. Vertically, 2 starts at y, 1 at y - 4 and 0 at y - 7. The
    // two centrings round differently: half of 23 goes down to 11, half of 7 up to 4.
    const Case cases[] = {
        {0, 2, 300, 200, 300, 200}, {1, 2, 300, 200, 289, 200}, {2, 2, 300, 200, 277, 200},
        {0, 1, 300, 200, 300, 196}, {0, 0, 300, 200, 300, 193}, {1, 1, 300, 200, 289, 196},
        {2, 0, 300, 200, 277, 193}, {0, 1, 230, 400, 230, 396},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "justify (" << c.h << "," << c.v << ") at (" << c.x << "," << c.y << ")");
        // lit_exactly looks at the whole screen, so pixels from the previous case would count as
        // extra.
        kit.clear_device();
        kit.set_text_justify(c.h, c.v);
        kit.out_text_xy(c.x, c.y, "ABC");
        EXPECT_TRUE(lit_exactly(kit.picture(), text_pixels("ABC", c.left, c.top)));
    }
}

TEST_F(TextTest, JustificationOutsideTheRangeIsIgnored) {
    kit.set_text_justify(2, 0);
    // The rejected call must leave the earlier (2, 0) in force: the text still starts at 300 - 23
    // = 277 and 200 - 7 = 193.
    kit.set_text_justify(3, -1);
    kit.out_text_xy(300, 200, "ABC");
    EXPECT_TRUE(lit_exactly(kit.picture(), text_pixels("ABC", 277, 193)));
}

TEST_F(TextTest, CharactersPartlyOffTheScreenAreSkippedWhole) {
    struct Case {
        const char* name;
        int h, v, x, y;
        std::int64_t left, top;
        std::vector<int> skipped;
    };
    // The skipped cells follow from 8-pixel cells on columns 0-639 and rows 0-479. From 620 the
    // cells are 620-627, 628-635 and 636-643, so only the third is dropped; from 616 the third
    // ends at 639 and stays. Right-justified at 7, the text starts at 7 - 23 = -16, which leaves
    // just C, at 0-7. INT_MIN - 7LL needs the LL, as the subtraction would overflow in int.
    const Case cases[] = {
        {"over the left edge", 0, 2, -4, 100, -4, 100, {0}},
        {"over the right edge", 0, 2, 620, 100, 620, 100, {2}},
        {"up to the right edge", 0, 2, 616, 100, 616, 100, {}},
        {"right-justified from the left edge", 2, 2, 7, 100, -16, 100, {0, 1}},
        {"over the top edge", 0, 2, 100, -1, 100, -1, {0, 1, 2}},
        {"up to the bottom edge", 0, 2, 100, 472, 100, 472, {}},
        {"over the bottom edge", 0, 0, 100, 480, 100, 473, {0, 1, 2}},
        {"far left", 0, 2, INT_MIN, 100, INT_MIN, 100, {0, 1, 2}},
        {"far right, right-justified", 2, 2, INT_MAX, 100, INT_MAX - 23LL, 100, {0, 1, 2}},
        {"far below, bottom-justified", 0, 0, 100, INT_MIN, 100, INT_MIN - 7LL, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit.clear_device();
        kit.set_text_justify(c.h, c.v);
        kit.out_text_xy(c.x, c.y, "ABC");
        EXPECT_TRUE(lit_exactly(kit.picture(), text_pixels("ABC", c.left, c.top, c.skipped)));
    }
}

TEST_F(TextTest, OnlyGlyphPixelsChangeSoColourZeroErasesExactly) {
    kit.set_color(2);
    // The block of colour 2 reaches past the text box (265-376, 396-403) on all sides, so a change
    // just outside the glyphs would be seen too.
    for (int y = 390; y <= 410; ++y) kit.line(250, y, 390, y);
    auto background = [](int x, int y) { return x >= 250 && x <= 390 && y >= 390 && y <= 410; };
    const PointSet text = text_pixels("ENTER TO START", 265, 396);
    // p is read again after later drawing, so picture() has to refer to the kit's current picture
    // and not to a copy.
    const auto& p = kit.picture();

    kit.set_color(15);
    kit.set_text_justify(1, 1);
    kit.out_text_xy(320, 400, "ENTER TO START");
    EXPECT_TRUE(none_where(p, "wrong after drawing in 15", [&](int x, int y) {
        // Gaps within and between letters must keep the 2 underneath; text that filled its cells
        // with a background colour would fail here.
        const int want = text.count({x, y}) ? 15 : background(x, y) ? 2 : 0;
        return p.at(x, y) != want;
    }));

    kit.set_color(0);
    kit.out_text_xy(320, 400, "ENTER TO START");
    EXPECT_TRUE(none_where(p, "wrong after drawing again in 0", [&](int x, int y) {
        const int want = text.count({x, y}) ? 0 : background(x, y) ? 2 : 0;
        return p.at(x, y) != want;
    }));
}

TEST(Font, EveryPrintableCharacterHasItsOwnGlyphThatKeepsClearOfItsNeighbour) {
    std::map<std::array<std::uint8_t, 8>, char> seen;
    // 33 to 126 is printable ASCII without the space, whose glyph is blank and is checked
    // separately.
    for (int c = 33; c <= 126; ++c) {
        const auto& g = glyph(static_cast<unsigned char>(c));
        SCOPED_TRACE(::testing::Message() << "character '" << char(c) << "'");
        EXPECT_NE(g, (std::array<std::uint8_t, 8>{})) << "blank";
        // emplace leaves an existing entry alone, so for a duplicate glyph it->second is the
        // earlier character that shares it.
        const auto [it, fresh] = seen.emplace(g, char(c));
        EXPECT_TRUE(fresh) << "same glyph as '" << it->second << "'";
        for (int row = 0; row < 8; ++row) {
            // Cells adjoin with no gap, so the empty last column is what separates a letter from
            // the next one.
            EXPECT_FALSE(glyph_bit(static_cast<unsigned char>(c), 7, row))
                << "column 7 set in row " << row;
        }
    }
}

TEST(Font, CapitalsAndDigitsStandOnTheBaselineAndDescendersGoBelow) {
    const std::string on_baseline = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string descending = "gjpqy";
    auto row_lit = [](char c, int row) {
        return glyph(static_cast<unsigned char>(c))[std::size_t(row)] != 0;
    };
    for (char c : on_baseline) {
        EXPECT_TRUE(row_lit(c, 6)) << "'" << c << "' does not reach the baseline (row 6)";
        EXPECT_FALSE(row_lit(c, 7)) << "'" << c << "' goes below the baseline";
    }
    for (char c : descending) EXPECT_TRUE(row_lit(c, 7)) << "'" << c << "' has no descender";
}

TEST(Font, CharactersOutsidePrintableAsciiAreBlank) {
    // 31 and 127 are the codes next to the printable range, where an off-by-one in a bounds check
    // would show; 128 and above are negative when char is signed, hence the casts to unsigned
    // char.
    for (int c : {0, 9, 31, 127, 128, 200, 255}) {
        EXPECT_EQ(glyph(static_cast<unsigned char>(c)), (std::array<std::uint8_t, 8>{}))
            << "character code " << c;
    }
    EXPECT_EQ(glyph(' '), (std::array<std::uint8_t, 8>{})) << "space";
}

TEST_F(TextTest, UnprintableCharactersTakeACellButDrawNothing) {
    // The tab takes one ordinary cell instead of jumping to a tab stop: B starts at 100 + 2 * 8 =
    // 116. A space can stand for it in the expected text because both glyphs are blank.
    kit.out_text_xy(100, 100, std::string_view("A\tB", 3));
    EXPECT_TRUE(lit_exactly(kit.picture(), text_pixels("A B", 100, 100)));
}

}  // namespace
}  // namespace pc
