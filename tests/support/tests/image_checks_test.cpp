// Region checks on a picture: what passes, and what a failure says.
#include "support/image_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {
namespace {

constexpr std::uint32_t kBlack = 0x000000, kRed = 0xFF5555, kBlue = 0x5555FF;

// 6x4, black, with a red 2x2 block at (1,1)..(2,2) and one blue pixel at (5,3).
Image sample() {
    // Pixels lie row by row, so (x,y) is at y * 6 + x, and 6 * 4 = 24 of them fill the picture.
    Image image{6, 4, std::vector<std::uint32_t>(24, kBlack)};
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 2; ++x) image.pixels[std::size_t(y) * 6 + std::size_t(x)] = kRed;
    // Index 23, the last pixel: a check that stops one row or column early misses it.
    image.pixels[3 * 6 + 5] = kBlue;
    return image;
}

// A pass becomes the empty string, so one comparison covers both the verdict and the exact wording
// of a failure.
std::string message(const ::testing::AssertionResult& r) { return r ? "" : r.message(); }

TEST(ImageChecks, SayWhereAndWhatWasFound) {
    const Image image = sample();
    // The filter is true for the pixels to look at. Of the 24 in the whole picture it drops the 4
    // of the block, hence "1 of 20 pixels" below.
    const auto off_the_block = [](int x, int y) { return x < 1 || x > 2 || y < 1 || y > 2; };
    struct Case {
        const char* name;
        ::testing::AssertionResult result;
        std::string want;  // empty: passes
    };
    // Both corners belong to a region: (0,0)..(2,1) is 3x2, 6 pixels, of which (1,1) and (2,1) are
    // red. The first pixel named is the first in reading order, row by row. A region that is
    // partly outside is refused whole, not cut to the picture.
    const std::vector<Case> cases = {
        {"a red block", region_is(image, corners(1, 1, 2, 2), kRed), ""},
        {"one pixel", region_is(image, corners(5, 3, 5, 3), kBlue), ""},
        {"a region with other colours", region_is(image, corners(0, 0, 2, 1), kBlack),
         "region (0,0)..(2,1) should be all 0x000000: 2 of 6 pixels are not, first (1,1) 0xFF5555; "
         "found 0x000000 x4, 0xFF5555 x2"},
        {"black around the block",
         region_is(image, corners(0, 0, 4, 3), kBlack, off_the_block, "off the block"), ""},
        {"black around the block, blue pixel included",
         region_is(image, corners(0, 0, 5, 3), kBlack, off_the_block, "off the block"),
         "region (0,0)..(5,3) should be all 0x000000 off the block: 1 of 20 pixels are not, first "
         "(5,3) 0x5555FF; "
         "found 0x000000 x19, 0x5555FF x1"},
        {"a filter that leaves nothing",
         region_is(image, corners(1, 1, 2, 2), kRed, off_the_block, "off the block"),
         "region (1,1)..(2,2) should be all 0xFF5555 off the block: no pixel of it is looked at"},
        {"a region past the right edge", region_is(image, corners(4, 0, 6, 1), kBlack),
         "region (4,0)..(6,1) is not inside the 6x4 picture"},
        {"a region above the top", region_lacks(image, corners(0, -1, 1, 0), kRed),
         "region (0,-1)..(1,0) is not inside the 6x4 picture"},
        {"no blue on the left", region_lacks(image, corners(0, 0, 4, 3), kBlue), ""},
        {"red where none should be", region_lacks(image, corners(2, 0, 3, 3), kRed),
         "region (2,0)..(3,3) should have no 0xFF5555: 2 of 8 pixels have it, first (2,1) "
         "0xFF5555; "
         "found 0x000000 x6, 0xFF5555 x2"},
        {"more than 3 red", region_has_more_than(image, corners(0, 0, 5, 3), kRed, 3), ""},
        {"not more than 4 red", region_has_more_than(image, corners(0, 0, 5, 3), kRed, 4),
         "region (0,0)..(5,3) has 4 pixels of 0xFF5555, expected more than 4; "
         "found 0x000000 x19, 0xFF5555 x4, 0x5555FF x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message(c.result), c.want);
    }
    EXPECT_EQ(count_in(image, corners(0, 0, 5, 3), kRed), 4);
    // This region touches the block only at its lower right pixel, (2,2).
    EXPECT_EQ(count_in(image, corners(2, 2, 5, 3), kRed), 1);
    EXPECT_EQ(count_in(image, corners(3, 0, 5, 3), kBlue), 1);
}

// The commonest first, equal counts by colour; four at most.
TEST(ImageChecks, NameOnlyTheFourCommonestColours) {
    // With both ends replaced below, the row is 0x010101, 2, 2, 3, 3, 0x050505: two colours twice
    // and two once, so each pair needs the tie broken by colour value. Four colours in all, so
    // nothing is said of more.
    Image image{6, 1, {1, 2, 2, 3, 3, 3}};
    image.pixels[0] = 0x010101;
    image.pixels[5] = 0x050505;
    EXPECT_EQ(
        message(region_is(image, corners(0, 0, 5, 0), 0x000003)),
        "region (0,0)..(5,0) should be all 0x000003: 4 of 6 pixels are not, first (0,0) 0x010101; "
        "found 0x000002 x2, 0x000003 x2, 0x010101 x1, 0x050505 x1");
    // Six colours once each: the four lowest are named and the other two are only counted.
    image.pixels = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(
        message(region_is(image, corners(0, 0, 5, 0), 0x000001)),
        "region (0,0)..(5,0) should be all 0x000001: 5 of 6 pixels are not, first (1,0) 0x000002; "
        "found 0x000001 x1, 0x000002 x1, 0x000003 x1, 0x000004 x1 and 2 more colours");
}

}  // namespace
}  // namespace support
