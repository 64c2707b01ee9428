// The kit's drawing operations, checked pixel by pixel on the picture.
#include "pc/video/graphics_kit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "picture_checks.h"
#include "support/test_seed.h"

namespace pc {
namespace {

using testing::lit;
using testing::lit_exactly;
using testing::matches_shifted;
using testing::none_where;
using testing::Point;
using testing::PointSet;

// Textbook incremental Bresenham, walked from the end that comes first along
// the longer axis, kept only where it lands on the screen.
PointSet reference_line(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    // A steep line is walked with x and y exchanged, so that the loop steps along the longer axis
    // and meets each position on it once. Equal lengths count as x-major.
    const bool x_major = std::abs(x2 - x1) >= std::abs(y2 - y1);
    if (!x_major) {
        std::swap(x1, y1);
        std::swap(x2, y2);
    }
    // Starting from the lower end makes both directions give the same pixels; otherwise a half
    // step would round differently depending on the end the walk began at.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const std::int64_t dx = x2 - x1, dy = std::abs(y2 - y1), sy = y2 >= y1 ? 1 : -1;
    // The sign of decision says whether the line has passed the middle between two rows by the
    // next column. For (0,0)-(4,1) it starts at 2 - 4 = -2 and is 0 at x = 1, where the next point
    // lies exactly halfway: the strict comparison keeps row 0 for x = 2. There it is 2, so y
    // becomes 1 for x = 3 and 4.
    std::int64_t decision = 2 * dy - dx, y = y1;
    PointSet s;
    for (std::int64_t x = x1; x <= x2; ++x) {
        const std::int64_t px = x_major ? x : y, py = x_major ? y : x;
        // Points off the screen are dropped one by one while the walk goes on, so the visible part
        // has the same steps as the uncut line.
        if (testing::on_screen(px, py)) s.insert({px, py});
        if (decision > 0) {
            y += sy;
            decision -= 2 * dx;
        }
        decision += 2 * dy;
    }
    return s;
}

class KitTest : public ::testing::Test {
protected:
    // A kit is not active until enter(). GoogleTest builds a new fixture for each test, so each
    // starts with a blank picture and colour 15.
    void SetUp() override { kit.enter(); }
    GraphicsKit kit;
};

TEST(EgaColour, ChannelsAddTwoThirdsAndOneThird) {
    struct Case {
        int value;
        std::uint32_t rgb;
    };
    // Bits 0 to 2 add 0xAA to blue, green and red, bits 3 to 5 add 0x55 to the same three. So 20 =
    // 16 + 4 is red 0xAA with green 0x55, and 60 = 32 + 16 + 8 + 4 is red 0xFF with green and blue
    // 0x55. Bits above the sixth are dropped: 64 + 1 shows as 1.
    const Case cases[] = {
        {0, 0x000000},  {1, 0x0000AA},  {2, 0x00AA00},  {4, 0xAA0000},  {8, 0x000055},
        {16, 0x005500}, {32, 0x550000}, {7, 0xAAAAAA},  {15, 0xAAAAFF}, {20, 0xAA5500},
        {56, 0x555555}, {60, 0xFF5555}, {62, 0xFFFF55}, {63, 0xFFFFFF}, {64 + 1, 0x0000AA},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ega_to_rgb(c.value), c.rgb) << std::hex << "EGA value " << std::dec << c.value;
    }
}

TEST(EgaColour, DefaultPaletteIsTheSixteenStandardColours) {
    const std::uint32_t expected[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                        0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                        0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    // The palette holds EGA values from 0 to 63, not RGB, so each entry goes through ega_to_rgb.
    // An index and its value may differ: index 6 is 0xAA5500, which is EGA value 20.
    const auto palette = default_palette();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ega_to_rgb(palette[std::size_t(i)]), expected[i]) << std::hex << "index " << i;
    }
}

TEST(Kit, EnterStartsFreshAndLeaveKeepsThePicture) {
    GraphicsKit kit;
    EXPECT_FALSE(kit.active());
    kit.enter();
    // Colour, picture, palette and justification are all moved off their defaults first, so that
    // the second enter() has something to reset in each.
    kit.set_color(4);
    kit.line(0, 0, 639, 479);
    kit.set_palette(0, 63);
    kit.set_text_justify(2, 0);

    kit.enter();
    EXPECT_TRUE(kit.active());
    EXPECT_EQ(kit.color(), 15);
    EXPECT_EQ(kit.picture().palette, default_palette());
    EXPECT_TRUE(lit_exactly(kit.picture(), {}));
    // Left/top justification: the first glyph's cell starts at (0, 0).
    kit.out_text_xy(0, 0, "H");
    // The glyph's shape is not assumed: whatever is lit in the first 8 by 8 cell is collected, and
    // the whole screen must then hold exactly that. A wrong justification would leave the cell
    // empty or light pixels outside it.
    PointSet h;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (kit.picture().at(x, y) != 0) h.insert({x, y});
        }
    }
    EXPECT_FALSE(h.empty());
    EXPECT_TRUE(lit_exactly(kit.picture(), h)) << "text outside the cell at (0,0)-(7,7)";
    // Solid fill in 15.
    kit.flood_fill(320, 240, 15);
    EXPECT_EQ(kit.picture().at(320, 240), 15);
    EXPECT_EQ(kit.picture().at(639, 479), 15);

    kit.leave();
    EXPECT_FALSE(kit.active());
    EXPECT_EQ(kit.picture().at(639, 479), 15) << "leave() must keep the picture";
}

TEST_F(KitTest, PutPixelStoresTheLowFourBitsAndDropsPointsOffTheScreen) {
    struct Case {
        int x, y, c;
        bool shown;
    };
    // The colour is c & 15: 31 gives 15, 16 + 9 gives 9, and -1, with all its bits set, gives 15.
    // The points shown are four different corners, black until then, so each one is a real change.
    const Case cases[] = {
        {0, 0, 4, true},         {639, 479, 31, true},
        {639, 0, -1, true},      {0, 479, 16 + 9, true},
        {-1, 0, 15, false},      {0, -1, 15, false},
        {640, 0, 15, false},     {0, 480, 15, false},
        {-640, -480, 15, false}, {INT_MIN, INT_MIN, 15, false},
        {INT_MAX, 5, 15, false}, {5, INT_MAX, 15, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "put_pixel(" << c.x << ", " << c.y << ", " << c.c << ")");
        Picture before;
        kit.copy_picture(before);
        // The generation has to move with a visible change and stay put without one; a display
        // relies on it to tell whether there is something new to show.
        const auto generation = kit.generation();
        kit.put_pixel(c.x, c.y, c.c);
        if (c.shown) {
            EXPECT_EQ(kit.picture().at(c.x, c.y), c.c & 15);
            EXPECT_NE(kit.generation(), generation);
        } else {
            EXPECT_TRUE(before.index == kit.picture().index) << "a pixel changed";
            EXPECT_EQ(kit.generation(), generation);
        }
    }
}

TEST_F(KitTest, LinesAreBresenhamsPixelsWhicheverEndTheyStartFrom) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
    };
    // "Shallow with halves" passes exactly between two rows at x = 2, where rounding could depend
    // on the direction. The far rows have slopes that must be worked out from the real end points:
    // clipping the ends first and drawing between the rounded points could shift pixels.
    const Case cases[] = {
        {"single point", 100, 100, 100, 100},
        {"horizontal", 10, 20, 600, 20},
        {"vertical", 30, 5, 30, 470},
        {"diagonal", 0, 0, 479, 479},
        {"shallow with halves", 0, 0, 4, 1},
        {"steep with halves", 50, 50, 53, 60},
        {"shallow falling", 600, 10, 20, 200},
        {"steep falling", 10, 470, 200, 0},
        {"across the left and top edges", -50, -30, 300, 200},
        {"far away both ends", -100000, 237, 100000, 250},
        {"far away steep", 320, -1000000, 321, 1000000},
        {"far end point", 5, 5, 250000, 190000},
        {"passing outside a corner", -10, 20, 20, -10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One reference serves both directions, so the line is held to the same pixels whichever
        // end it is given first.
        const PointSet expected = reference_line(c.x1, c.y1, c.x2, c.y2);
        kit.clear_device();
        kit.line(c.x1, c.y1, c.x2, c.y2);
        EXPECT_TRUE(lit_exactly(kit.picture(), expected)) << "forwards";
        kit.clear_device();
        kit.line(c.x2, c.y2, c.x1, c.y1);
        EXPECT_TRUE(lit_exactly(kit.picture(), expected)) << "backwards";
        // Checked apart from the reference, so that an end point missing from both would still be
        // found.
        for (const auto& [x, y] : {Point{c.x1, c.y1}, Point{c.x2, c.y2}}) {
            if (testing::on_screen(x, y)) {
                EXPECT_EQ(kit.picture().at(int(x), int(y)), 15)
                    << "end point (" << x << "," << y << ")";
            }
        }
    }
}

TEST_F(KitTest, RandomLinesMatchTheReference) {
    // The seed goes into the trace, so that a failing run can be repeated with the same lines.
    const std::uint32_t seed = support::test_seed();
    SCOPED_TRACE(support::seed_note(seed));
    std::mt19937 rng(seed);
    // The ranges reach some 1400 to 1500 pixels past the screen on each side, which mixes lines
    // that end on it, cross it and miss it.
    std::uniform_int_distribution<int> x_of(-1500, 2100), y_of(-1500, 1900);
    for (int n = 0; n < 200; ++n) {
        const int x1 = x_of(rng), y1 = y_of(rng), x2 = x_of(rng), y2 = y_of(rng);
        kit.clear_device();
        kit.line(x1, y1, x2, y2);
        // ASSERT stops at the first wrong line; its coordinates are enough to go on with, and up
        // to 199 more reports would bury them.
        ASSERT_TRUE(lit_exactly(kit.picture(), reference_line(x1, y1, x2, y2)))
            << "line(" << x1 << ", " << y1 << ", " << x2 << ", " << y2 << ")";
    }
}

TEST_F(KitTest, LinesFromTheEndsOfTheCoordinateRangeAreBoundedAndExact) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        // A rule for the pixels instead of reference_line, which would have to walk about 4.3
        // thousand million steps between such ends.
        std::function<bool(int, int)> on_line;
    };
    // From INT_MIN to INT_MAX the difference is 2^32 - 1, which a 32-bit int cannot hold, so the
    // line's arithmetic has to be wider than its arguments. The anti-diagonal keeps x + y = 479 at
    // both ends: -2147483000 + 2147483479 and 2147483000 - 2147482521.
    const Case cases[] = {
        {"diagonal", INT_MIN, INT_MIN, INT_MAX, INT_MAX, [](int x, int y) { return x == y; }},
        {"row 0", INT_MIN, 0, INT_MAX, 0, [](int, int y) { return y == 0; }},
        {"column 639", 639, INT_MAX, 639, INT_MIN, [](int x, int) { return x == 639; }},
        {"anti-diagonal", -2147483000, 2147483479, 2147483000, -2147482521,
         [](int x, int y) { return x + y == 479; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit.clear_device();
        kit.line(c.x1, c.y1, c.x2, c.y2);
        PointSet expected;
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                if (c.on_line(x, y)) expected.insert({x, y});
            }
        }
        EXPECT_TRUE(lit_exactly(kit.picture(), expected));
    }
}

TEST_F(KitTest, RectangleIsItsFourEdgesWhicheverCornersAreGiven) {
    PointSet edges;
    // Each corner is inserted by both loops; the set keeps it once.
    for (int x = 10; x <= 100; ++x) edges.insert({x, 20}), edges.insert({x, 50});
    for (int y = 20; y <= 50; ++y) edges.insert({10, y}), edges.insert({100, y});
    kit.rectangle(10, 20, 100, 50);
    EXPECT_TRUE(lit_exactly(kit.picture(), edges));
    kit.clear_device();
    kit.rectangle(100, 50, 10, 20);
    EXPECT_TRUE(lit_exactly(kit.picture(), edges)) << "corners swapped";
}

// The eight mirror images of (dx, dy) about the centre.
PointSet mirrors(std::int64_t dx, std::int64_t dy) {
    // Images that fall together merge in the set: (0, 7) has four different ones, not eight.
    return {{dx, dy}, {-dx, dy}, {dx, -dy}, {-dx, -dy}, {dy, dx}, {-dy, dx}, {dy, -dx}, {-dy, -dx}};
}

// Number of 8-connected pieces the points fall into.
int pieces(const PointSet& points) {
    PointSet left = points;
    int count = 0;
    while (!left.empty()) {
        ++count;
        // Each round takes one point that is left and removes all that can be reached from it
        // through neighbours, corners included. A point leaves the set when it is queued, so it is
        // never queued twice and the loop ends.
        std::vector<Point> todo{*left.begin()};
        left.erase(left.begin());
        while (!todo.empty()) {
            const auto [x, y] = todo.back();
            todo.pop_back();
            for (int ny = -1; ny <= 1; ++ny) {
                for (int nx = -1; nx <= 1; ++nx) {
                    auto it = left.find({x + nx, y + ny});
                    if (it == left.end()) continue;
                    // The point is copied before the erase, which makes the iterator invalid.
                    todo.push_back(*it);
                    left.erase(it);
                }
            }
        }
    }
    return count;
}

TEST_F(KitTest, CirclesAreClosedSymmetricOutlinesAroundAnUnsetCentre) {
    constexpr int cx = 320, cy = 240;
    for (int r : {0, 1, 2, 7, 40, 200}) {
        SCOPED_TRACE(::testing::Message() << "radius " << r);
        kit.clear_device();
        kit.circle(cx, cy, r);
        const PointSet outline = lit(kit.picture());
        // Radius 0 is drawn like radius 1, as the four direct neighbours of the centre, so the
        // distance is measured against 1 there.
        const double drawn_radius = std::max(r, 1);
        EXPECT_EQ(kit.picture().at(cx, cy), 0) << "centre set";
        if (r <= 1) {
            EXPECT_TRUE(lit_exactly(kit.picture(),
                                    {{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}}));
        }
        for (const auto& [x, y] : outline) {
            const auto dx = x - cx, dy = y - cy;
            // A pixel may lie less than one pixel's width off the true circle, inside or outside.
            EXPECT_LT(std::abs(std::hypot(double(dx), double(dy)) - drawn_radius), 1.0)
                << "pixel (" << x << "," << y << ") off the circle";
            for (const auto& [mx, my] : mirrors(dx, dy)) {
                EXPECT_TRUE(outline.count({cx + mx, cy + my}))
                    << "(" << x << "," << y << ") is set but its mirror image (" << cx + mx << ","
                    << cy + my << ") is not";
            }
        }
        // Neighbours may touch at a corner only, as they do on the diagonal parts of a one-pixel
        // outline.
        EXPECT_EQ(pieces(outline), 1) << "the outline has gaps";
    }
}

TEST_F(KitTest, CircleWithNegativeRadiusOrAroundTheWholeScreenDrawsNothing) {
    const auto generation = kit.generation();
    kit.circle(320, 240, -1);
    kit.circle(320, 240, INT_MIN);
    // The corners are sqrt(320^2 + 240^2) = 400 pixels from this centre, well inside a radius of
    // 1000. In the call below, the farthest corner is about 7900 away, against 40000.
    kit.circle(320, 240, 1000);  // the screen lies wholly inside
    kit.circle(-5000, -5000, 40000);
    EXPECT_TRUE(lit_exactly(kit.picture(), {}));
    EXPECT_EQ(kit.generation(), generation);
}

// A figure drawn with its position moved by (dx, dy).
using Figure = std::function<void(GraphicsKit&, int dx, int dy)>;

TEST(Clipping, TheVisiblePartIsTheWholeFigureCut) {
    struct Case {
        const char* name;
        int dx, dy;  // moves the figure (further) onto the screen
        Figure draw;
    };
    // The largest circles touch the screen near their edge: radius 40000 around y = 40240 has its
    // top at 240, and radius INT_MAX around 240 - INT_MAX has its bottom there. The sums go from
    // left to right, so 240 is added before dy and nothing overflows.
    const Case cases[] = {
        {"circle over the left edge", 200, 0,
         [](GraphicsKit& k, int dx, int dy) { k.circle(30 + dx, 240 + dy, 100); }},
        {"circle over the right edge", -200, 0,
         [](GraphicsKit& k, int dx, int dy) { k.circle(610 + dx, 240 + dy, 100); }},
        {"circle over the top edge", 0, 150,
         [](GraphicsKit& k, int dx, int dy) { k.circle(320 + dx, 20 + dy, 100); }},
        {"circle over the bottom edge", 0, -150,
         [](GraphicsKit& k, int dx, int dy) { k.circle(320 + dx, 460 + dy, 100); }},
        {"circle around the corner", 200, 200,
         [](GraphicsKit& k, int dx, int dy) { k.circle(0 + dx, 0 + dy, 150); }},
        {"circle centred right of the screen", -6, 10,
         [](GraphicsKit& k, int dx, int dy) { k.circle(900 + dx, 240 + dy, 500); }},
        {"circle centred beyond the top-left corner", 40, 25,
         [](GraphicsKit& k, int dx, int dy) { k.circle(-203 + dx, -150 + dy, 600); }},
        {"circle of radius 40000", 17, -23,
         [](GraphicsKit& k, int dx, int dy) { k.circle(320 + dx, 40240 + dy, 40000); }},
        {"circle of the largest radius", -31, 9,
         [](GraphicsKit& k, int dx, int dy) { k.circle(320 + dx, 240 - INT_MAX + dy, INT_MAX); }},
        {"line over the left and top edges", 60, 40,
         [](GraphicsKit& k, int dx, int dy) { k.line(-50 + dx, -30 + dy, 300 + dx, 200 + dy); }},
        {"line over the right and bottom edges", -70, -50,
         [](GraphicsKit& k, int dx, int dy) { k.line(300 + dx, 200 + dy, 700 + dx, 520 + dy); }},
        {"steep line over the top edge", 0, 90,
         [](GraphicsKit& k, int dx, int dy) { k.line(100 + dx, -80 + dy, 130 + dx, 300 + dy); }},
        {"rectangle over the left and top edges", 30, 20,
         [](GraphicsKit& k, int dx, int dy) { k.rectangle(dx - 20, dy - 10, dx + 300, dy + 200); }},
        {"rectangle over the right and bottom edges", -20, -20,
         [](GraphicsKit& k, int dx, int dy) {
             k.rectangle(dx + 400, dy + 300, dx + 650, dy + 490);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two kits, so that both pictures exist at once: one has the figure where it is cut, the
        // other has it moved by (dx, dy), and the first must equal the second moved back.
        auto shown = std::make_unique<GraphicsKit>();
        auto whole = std::make_unique<GraphicsKit>();
        shown->enter();
        whole->enter();
        c.draw(*shown, 0, 0);
        c.draw(*whole, c.dx, c.dy);
        EXPECT_TRUE(matches_shifted(shown->picture(), whole->picture(), c.dx, c.dy));
        // Not vacuous: something shows, and the moved figure has pixels that
        // the first drawing had to drop.
        EXPECT_FALSE(lit(shown->picture()).empty()) << "nothing visible";
        bool dropped = false;
        for (const auto& [x, y] : lit(whole->picture())) {
            // A pixel of the moved figure is taken back by (dx, dy); if that is off the screen,
            // the first drawing must have cut it.
            dropped = dropped || !testing::on_screen(x - c.dx, y - c.dy);
        }
        EXPECT_TRUE(dropped) << "the figure does not cross the edge";
    }
}

TEST_F(KitTest, FloodFillInTheBorderColourMakesTheStartDisc) {
    kit.set_color(15);
    kit.circle(320, 240, 40);
    kit.flood_fill(320, 240, 15);
    const auto& p = kit.picture();
    // The ring between radius 39 and 41 is left unchecked, since the outline itself lies there and
    // may be up to a pixel off the true circle.
    EXPECT_TRUE(none_where(p, "inside radius 39 not filled", [&](int x, int y) {
        const int dx = x - 320, dy = y - 240;
        return dx * dx + dy * dy <= 39 * 39 && p.at(x, y) != 15;
    }));
    EXPECT_TRUE(none_where(p, "set outside radius 41", [&](int x, int y) {
        const int dx = x - 320, dy = y - 240;
        return dx * dx + dy * dy > 41 * 41 && p.at(x, y) != 0;
    }));
}

TEST_F(KitTest, FloodFillInAnotherColourStopsAtTheBorderAndKeepsIt) {
    kit.set_color(4);
    kit.rectangle(100, 100, 300, 200);
    kit.put_pixel(150, 150, 2);  // another colour inside is filled over
    // The last argument is the border's colour, not the fill's. The fill comes out in 15 even
    // after set_color(4), which is why border and inside can be told apart below.
    kit.flood_fill(200, 150, 4);
    const auto& p = kit.picture();
    auto inside = [](int x, int y) { return x > 100 && x < 300 && y > 100 && y < 200; };
    auto edge = [](int x, int y) {
        return (x == 100 || x == 300) ? y >= 100 && y <= 200
                                      : (y == 100 || y == 200) && x >= 100 && x <= 300;
    };
    EXPECT_TRUE(none_where(p, "wrong", [&](int x, int y) {
        const int want = inside(x, y) ? 15 : edge(x, y) ? 4 : 0;
        return p.at(x, y) != want;
    }));
}

TEST_F(KitTest, FloodFillIsFourConnectedAndReachesTheScreenEdges) {
    // A diagonal line closes the lower-left half to a 4-connected fill.
    kit.set_color(4);
    // The pixels of this line touch only at their corners. A fill that also stepped diagonally
    // would slip between them; one that steps along rows and columns cannot. The line ends on the
    // bottom row, so there is no way around it either.
    kit.line(0, 0, 479, 479);
    kit.flood_fill(600, 10, 4);
    const auto& p = kit.picture();
    EXPECT_TRUE(none_where(p, "wrong", [&](int x, int y) {
        const int want = x == y ? 4 : x > y ? 15 : 0;
        return p.at(x, y) != want;
    }));
}

TEST_F(KitTest, FloodFillWithoutAnyBorderCoversTheScreen) {
    // Colour 9 is nowhere on the blank screen, so the edges of the screen are all that stops the
    // fill.
    kit.flood_fill(0, 0, 9);
    const auto& p = kit.picture();
    EXPECT_TRUE(none_where(p, "not filled", [&](int x, int y) { return p.at(x, y) != 15; }));
}

TEST_F(KitTest, FloodFillFromTheBorderOrOffTheScreenDoesNothing) {
    struct Case {
        const char* name;
        int x, y, border;
    };
    const Case cases[] = {
        {"seed on the border", 100, 150, 4},
        {"seed left of the screen", -1, 150, 4},
        {"seed below the screen", 200, 480, 4},
        {"seed far away", INT_MIN, INT_MAX, 4},
    };
    // The rectangle is drawn once for all rows: none of them may change the picture, so each finds
    // it as the one before did. The first seed lies on its left edge.
    kit.set_color(4);
    kit.rectangle(100, 100, 300, 200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture before;
        kit.copy_picture(before);
        const auto generation = kit.generation();
        kit.flood_fill(c.x, c.y, c.border);
        EXPECT_TRUE(before.index == kit.picture().index);
        EXPECT_EQ(kit.generation(), generation);
    }
}

TEST_F(KitTest, PaletteChangesRecolourWhatIsDrawnAndBadArgumentsAreIgnored) {
    kit.put_pixel(10, 10, 1);
    kit.put_pixel(11, 10, 12);
    EXPECT_EQ(kit.picture().rgb(10, 10), 0x0000AAu);

    auto generation = kit.generation();
    // Index 12 shows as 0xFF5555 by default, which is EGA value 60. Giving index 1 the same value
    // makes both pixels look alike while their indices stay 1 and 12.
    kit.set_palette(1, 60);
    EXPECT_EQ(kit.picture().at(10, 10), 1) << "the index must stay";
    EXPECT_EQ(kit.picture().rgb(10, 10), 0xFF5555u);
    EXPECT_EQ(kit.picture().rgb(11, 10), 0xFF5555u) << "index 12 is untouched";
    EXPECT_NE(kit.generation(), generation);

    // 66 is cut to its low six bits, which leaves 2. A negative value is not cut in this way but
    // ignored, as the rows below show.
    kit.set_palette(1, 64 + 2);
    EXPECT_EQ(kit.picture().palette[1], 2) << "only the low six bits count";

    struct Case {
        const char* name;
        int index, value;
    };
    const Case ignored[] = {{"index 16", 16, 63},
                            {"index -1", -1, 63},
                            {"value -1", 1, -1},
                            {"index INT_MIN", INT_MIN, 63},
                            {"value INT_MIN", 1, INT_MIN}};
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        // A copy, not a reference, so that it still holds the old entries after the call.
        const auto palette = kit.picture().palette;
        generation = kit.generation();
        kit.set_palette(c.index, c.value);
        EXPECT_EQ(kit.picture().palette, palette);
        EXPECT_EQ(kit.generation(), generation);
    }
}

TEST_F(KitTest, ClearDeviceBlanksEveryPixelButKeepsTheColours) {
    kit.set_color(5);
    kit.set_palette(3, 9);
    kit.line(0, 0, 639, 479);
    kit.put_pixel(639, 0, 7);
    const auto generation = kit.generation();
    kit.clear_device();
    EXPECT_TRUE(lit_exactly(kit.picture(), {}));
    EXPECT_NE(kit.generation(), generation);
    // Here clearing differs from enter(), which puts the colour and the palette back to their
    // defaults.
    EXPECT_EQ(kit.color(), 5);
    EXPECT_EQ(kit.picture().palette[3], 9);
}

TEST_F(KitTest, EveryDrawingOperationMovesTheGeneration) {
    struct Case {
        const char* name;
        std::function<void(GraphicsKit&)> draw;
    };
    const Case cases[] = {
        {"line", [](GraphicsKit& k) { k.line(1, 1, 5, 9); }},
        {"rectangle", [](GraphicsKit& k) { k.rectangle(20, 20, 30, 30); }},
        {"circle", [](GraphicsKit& k) { k.circle(100, 100, 10); }},
        {"text", [](GraphicsKit& k) { k.out_text_xy(200, 200, "X"); }},
        {"flood fill", [](GraphicsKit& k) { k.flood_fill(300, 300, 15); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kit.clear_device();
        // Read after the clearing, whose own step would otherwise pass for the drawing's.
        const auto generation = kit.generation();
        c.draw(kit);
        EXPECT_NE(kit.generation(), generation);
    }
}

// A display copies only the rows that changed since its last copy; a row
// left out would stay stale on the screen until something else touched it.
TEST_F(KitTest, ChangedRowsAreCopiedOnceAndOnlyThey) {
    struct Case {
        const char* name;
        std::function<void(GraphicsKit&)> draw;
        std::vector<int> rows;  // empty: none
        bool all = false;
    };
    // The rows build on each other, on one kit and one copy: "the same pixel again" is no change
    // only because the row before drew it. The steep line goes down three rows in two columns and
    // so marks all four rows from 10 to 13.
    const std::vector<Case> cases = {
        {"a pixel", [](GraphicsKit& k) { k.put_pixel(7, 300, 9); }, {300}},
        {"the same pixel again", [](GraphicsKit& k) { k.put_pixel(7, 300, 9); }, {}},
        {"a pixel off the screen", [](GraphicsKit& k) { k.put_pixel(700, 5, 9); }, {}},
        {"a steep line", [](GraphicsKit& k) { k.line(50, 10, 52, 13); }, {10, 11, 12, 13}},
        {"two edges of the screen",
         [](GraphicsKit& k) {
             k.put_pixel(0, 0, 3);
             k.put_pixel(639, 479, 3);
         },
         {0, 479}},
        {"text",
         [](GraphicsKit& k) { k.out_text_xy(100, 200, "A"); },
         {200, 201, 202, 203, 204, 205, 206}},
        {"a palette change", [](GraphicsKit& k) { k.set_palette(3, 7); }, {}},
        {"the screen cleared", [](GraphicsKit& k) { k.clear_device(); }, {}, true},
    };
    auto copy = std::make_unique<PictureCopy>();
    kit.copy_changes(*copy);
    EXPECT_TRUE(copy->rows().all()) << "the first copy has every row";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.draw(kit);
        RowSet expected;
        for (int y : c.rows) expected.set(std::size_t(y));
        // set() without an argument sets every row.
        if (c.all) expected.set();
        kit.copy_changes(*copy);
        const RowSet copied = copy->rows();
        if (!c.all) {
            for (int y = 0; y < kScreenHeight; ++y)
                EXPECT_EQ(copied.test(std::size_t(y)), expected.test(std::size_t(y)))
                    << "row " << y;
        } else {
            EXPECT_TRUE(copied.all()) << copied.count() << " rows copied";
        }
        EXPECT_TRUE(copy->picture().index == kit.picture().index)
            << "the copy differs from the picture";
        // A palette change marks no row, yet it must arrive with the copy all the same.
        EXPECT_EQ(copy->picture().palette, kit.picture().palette);
        // Copying takes the marks away, so a second copy with nothing drawn in between has no
        // rows.
        kit.copy_changes(*copy);
        EXPECT_TRUE(copy->rows().none()) << "rows copied twice";
    }
}

// A row copied before is copied again only in the columns changed since:
// the span of what was drawn on it, the whole row after the screen was
// cleared or when never copied.
TEST_F(KitTest, ARowCopiedBeforeIsCopiedInItsChangedColumns) {
    auto copy = std::make_unique<PictureCopy>();
    // Taken once and read after every copy_changes, which fills the spans anew, so cols() has to
    // go on naming the same table.
    const ColSpans& cols = copy->cols();
    kit.put_pixel(1, 1, 2);
    kit.copy_changes(*copy);
    ASSERT_TRUE(copy->rows().all());
    EXPECT_EQ(cols[1].lo, 0) << "never copied: the whole row";
    EXPECT_EQ(cols[1].hi, kScreenWidth);
    kit.put_pixel(100, 3, 4);
    kit.put_pixel(5, 3, 4);
    kit.line(7, 4, 9, 4);
    kit.put_pixel(20, 5, 0);  // already 0: no change
    kit.copy_changes(*copy);
    // Rows 3 and 4 only: row 5 was given the colour it already had.
    EXPECT_EQ(copy->rows().count(), 2u);
    // A row has one span, with lo included and hi not. The pixels at 100 and 5 give 5 to 101, with
    // the untouched columns between them included; the line from 7 to 9 gives 7 to 10.
    EXPECT_EQ(cols[3].lo, 5);
    EXPECT_EQ(cols[3].hi, 101);
    EXPECT_EQ(cols[4].lo, 7);
    EXPECT_EQ(cols[4].hi, 10);
    EXPECT_TRUE(copy->picture().index == kit.picture().index);
    kit.clear_device();
    kit.copy_changes(*copy);
    EXPECT_TRUE(copy->rows().all());
    EXPECT_EQ(cols[3].lo, 0) << "cleared: the whole row";
    EXPECT_EQ(cols[3].hi, kScreenWidth);
    EXPECT_TRUE(copy->picture().index == kit.picture().index);
}

// An idle display asks to be woken by the next change, and is woken once.
TEST_F(KitTest, AnArmedNoticeFiresOnceAtTheNextChange) {
    int calls = 0;
    kit.set_change_listener([&] { ++calls; });
    kit.put_pixel(1, 1, 4);
    EXPECT_EQ(calls, 0) << "not armed";
    kit.arm_change_notice();
    // Neither this pixel nor the one off the screen may use up the notice: it has to be still
    // armed for the line below.
    kit.put_pixel(1, 1, 4);  // no change
    kit.put_pixel(-1, 1, 4);
    EXPECT_EQ(calls, 0) << "drawing that changes nothing";
    kit.line(0, 0, 10, 0);
    EXPECT_EQ(calls, 1);
    kit.line(0, 1, 10, 1);
    EXPECT_EQ(calls, 1) << "once per arming";
    kit.arm_change_notice();
    kit.set_palette(2, 5);
    EXPECT_EQ(calls, 2) << "a palette change is a change";
    // The listener refers to a local of this test, while the kit belongs to the fixture and lives
    // longer. Arming with no listener set must do nothing at the next change.
    kit.set_change_listener({});
    kit.arm_change_notice();
    kit.clear_device();
    EXPECT_EQ(calls, 2) << "no listener";
}

// A display thread copies while the drawing thread works: every copy must be
// a picture between two operations, never one half drawn.
TEST(KitThreads, CopiesAreNeverHalfDrawn) {
    auto kit = std::make_unique<GraphicsKit>();
    kit->enter();
    std::atomic<bool> done{false};
    std::thread drawer([&] {
        for (int n = 0; n < 30; ++n) {
            kit->clear_device();
            // After the clearing every pixel is 0 and after the fill every one is 15, so a copy
            // made between two operations has one value throughout, and a mixed one was taken in
            // the middle.
            kit->flood_fill(320, 240, 15);  // the whole screen in one operation
        }
        done = true;
    });
    auto copy = std::make_unique<Picture>();
    int copies = 0, torn = 0;
    while (!done) {
        kit->copy_picture(*copy);
        ++copies;
        const auto first = copy->index[0];
        for (auto v : copy->index) {
            if (v != first) {
                ++torn;
                break;
            }
        }
    }
    // Torn copies are counted and judged after the join: leaving the test early with the thread
    // still joinable would end the program.
    drawer.join();
    EXPECT_EQ(torn, 0) << "of " << copies << " copies";
}

// The drawing thread takes no lock: a display that copies while it draws
// must still end up with every change, whatever was drawn during its copy.
// Each pixel changes once a round, across the rows a column at a time (as
// a live histogram's bars grow), so that a change a copy lost is not
// covered by a later one; each column is drawn while a copy goes on, and
// each round is checked.
TEST(KitThreads, ACopyMadeWhileDrawingGoesOnMissesNoChange) {
    auto kit = std::make_unique<GraphicsKit>();
    kit->enter();
    auto copy = std::make_unique<PictureCopy>();
    for (int round = 1; round <= 10; ++round) {
        std::atomic<bool> done{false};
        std::atomic<int> copies{0};
        std::thread drawer([&] {
            for (int x = 0; x < kScreenWidth; ++x) {
                // The count is read before the column is drawn, and the drawer then waits until it
                // has moved, so at least one copy ends after the column was begun. The main loop
                // goes on copying until done is set, so the wait ends.
                const int before = copies;
                // The colour is 1 to 15 and goes up by one each round, starting over after 15, so
                // every pixel differs from the round before, and in the first round from the blank
                // 0.
                for (int y = 0; y < kScreenHeight; ++y)
                    kit->put_pixel(x, y, 1 + (round + x + y) % 15);
                while (copies == before) std::this_thread::yield();
            }
            done = true;
        });
        while (!done) {
            kit->copy_changes(*copy);
            ++copies;
        }
        drawer.join();
        // With the drawer gone, this copy picks up what is still marked. A mark lost during an
        // earlier copy would leave its pixel stale here.
        kit->copy_changes(*copy);
        int wrong = 0;
        for (std::size_t at = 0; at < copy->picture().index.size(); ++at)
            if (copy->picture().index[at] != kit->picture().index[at]) ++wrong;
        ASSERT_EQ(wrong, 0) << "pixels the copy missed in round " << round << ", after " << copies
                            << " copies";
    }
}

// An idle display arms its notice and then looks at the generation; the
// drawing thread, which takes no lock, draws at that very moment, again and
// again: either the look sees the change or the notice comes, never neither.
TEST(KitThreads, AChangeAtTheMomentOfArmingIsNeverMissed) {
    auto kit = std::make_unique<GraphicsKit>();
    kit->enter();
    // Guards called, which the listener sets and the main thread resets and waits for.
    std::mutex mutex;
    std::condition_variable noticed;
    bool called = false;
    kit->set_change_listener([&] {
        const std::lock_guard lock(mutex);
        called = true;
        noticed.notify_one();
    });
    // Hands the rounds over: the main thread raises it, and the drawer draws one pixel for each
    // new value it sees.
    std::atomic<int> round{0};
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        std::mt19937 random(support::test_seed());
        for (int seen = 0; !stop;) {
            // Spins instead of sleeping, so that the drawing comes close to the moment of arming.
            if (round.load() == seen) continue;
            seen = round.load();
            // A random wait of 0 to 255 turns moves the drawing from just before the arming to
            // just after it. The fence keeps the compiler from dropping the otherwise empty loop.
            for (unsigned spin = random() % 256; spin > 0; --spin)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            // Each drawing is a real change: a column comes round again after 640 rounds, and as
            // 640 % 15 is 10, its colour is then another one. It is never 0, the colour of the
            // blank row.
            kit->put_pixel(seen % kScreenWidth, 7, 1 + seen % 15);
        }
    });
    int missed = 0;
    for (int n = 1; n <= 100000 && missed == 0; ++n) {
        // Read before the round is released; afterwards the drawing could already be counted in
        // it, and the change would look missed.
        const std::uint64_t shown = kit->generation();
        {
            const std::lock_guard lock(mutex);
            // Reset before the round is released too, so that a notice of this round cannot be
            // wiped out.
            called = false;
        }
        round = n;
        kit->arm_change_notice();
        // Arming comes first and the look second: a change before the arming shows here, and a
        // later one finds the notice armed. The other way round, a change between the two would be
        // lost.
        if (kit->generation() != shown) continue;
        std::unique_lock lock(mutex);
        // The condition is tested before waiting as well, so a notice that came early counts. Only
        // five seconds without one make a miss, which also ends the loop.
        if (!noticed.wait_for(lock, std::chrono::seconds(5), [&] { return called; })) ++missed;
    }
    // The drawer leaves its loop only on stop, so this has to come before the join.
    stop = true;
    drawer.join();
    // The listener refers to the mutex, the condition and the flag, all destroyed before the kit,
    // which was declared first.
    kit->set_change_listener({});
    EXPECT_EQ(missed, 0) << "a change neither seen nor noticed";
}

}  // namespace
}  // namespace pc
