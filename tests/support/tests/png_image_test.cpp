// Reading PNG files back and describing where two pictures differ.
#include "support/png_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace support {
namespace {

// Red follows the column, green the row and blue their sum, so a moved pixel or swapped channels
// show up as a difference. The colour depends on the position alone: pictures of different sizes
// agree where they overlap.
Image gradient(int width, int height) {
    Image image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.pixels.push_back(std::uint32_t(x * 40) << 16 | std::uint32_t(y * 30) << 8 |
                                   std::uint32_t(x + y));
        }
    }
    return image;
}

// Written with libpng directly, as an RGB or a palette picture.
bool write(const std::string& path, const Image& image, bool palette) {
    // The simplified libpng interface wants the structure zeroed and its version set before any
    // call.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    std::vector<png_byte> bytes;
    std::vector<png_byte> colours;
    if (palette) {
        png.format = PNG_FORMAT_RGB_COLORMAP;
        // Each pixel gets a palette entry of its own, even for a repeated colour, so pixel n
        // simply has index n. An index is one byte, which limits such a picture to 256 pixels.
        for (std::uint32_t p : image.pixels) {
            colours.insert(colours.end(), {png_byte(p >> 16), png_byte(p >> 8), png_byte(p)});
            // The size is taken before the push, so the first index is 0.
            bytes.push_back(png_byte(bytes.size()));
        }
        png.colormap_entries = png_uint_32(image.pixels.size());
    } else {
        png.format = PNG_FORMAT_RGB;
        for (std::uint32_t p : image.pixels) {
            bytes.insert(bytes.end(), {png_byte(p >> 16), png_byte(p >> 8), png_byte(p)});
        }
    }
    // A row stride of 0 tells libpng that the rows are packed without padding, as they are built
    // above. The colour map is passed only for the palette format.
    return png_image_write_to_file(&png, path.c_str(), 0, bytes.data(), 0,
                                   palette ? colours.data() : nullptr) != 0;
}

TEST(PngImage, ReadsBackWhatWasWritten) {
    TempDir dir;
    const Image want = gradient(6, 4);  // 24 colours: fits a palette
    // The reader must turn both formats into the same RGB pixels.
    for (bool palette : {false, true}) {
        SCOPED_TRACE(palette ? "palette" : "rgb");
        // A name for each format, so that the second round cannot read the file left by the first.
        const std::string path = dir.file(palette ? "p.png" : "rgb.png");
        ASSERT_TRUE(write(path, want, palette));
        std::string error;
        const auto found = read_png(path, &error);
        ASSERT_TRUE(found.has_value()) << error;
        EXPECT_EQ(compare_images(want, *found), "");
    }
}

TEST(PngImage, ReportsUnreadableFiles) {
    TempDir dir;
    const std::string not_png = dir.write("text.png", "not a picture");
    // One file cannot be opened, the other opens but is no PNG: two different ways to fail.
    for (const std::string& path : {dir.file("missing.png"), not_png}) {
        std::string error;
        EXPECT_FALSE(read_png(path, &error).has_value()) << path;
        // rfind from position 0 can match only at the start, so the message must begin with the
        // path.
        EXPECT_EQ(error.rfind(path, 0), 0u) << "error: " << error;
    }
}

TEST(PngImage, DescribesDifferencesWithCoordinates) {
    const Image want = gradient(8, 8);
    Image found = want;
    // Row times width plus column: the changed pixels are (3,1), (2,6) and (7,7).
    found.pixels[1 * 8 + 3] = 0xFF0000;
    found.pixels[6 * 8 + 2] = 0x00FF00;
    found.pixels[7 * 8 + 7] = 0x0000FF;

    // The limit of 2 cuts the pixels described, not the count: (7,7) has no line but is among the
    // 3.
    EXPECT_EQ(compare_images(want, found, 2), "(3,1): expected " + colour_text(want.at(3, 1)) +
                                                  ", found 0xFF0000\n"
                                                  "(2,6): expected " +
                                                  colour_text(want.at(2, 6)) +
                                                  ", found 0x00FF00\n"
                                                  "3 of 64 pixels differ in region (0,0) 8x8\n");
    // Rows 2 to 5 lie between the changed rows 1 and 6, so nothing differs here.
    EXPECT_EQ(compare_region(want, found, Region{0, 2, 8, 4}), "");
    // Columns 2 and 3 of rows 5 and 6: only (2,6) is inside. Coordinates stay those of the
    // picture, not of the region.
    EXPECT_EQ(compare_region(want, found, Region{2, 5, 2, 2}),
              "(2,6): expected " + colour_text(want.at(2, 6)) +
                  ", found 0x00FF00\n"
                  "1 of 4 pixels differ in region (2,5) 2x2\n");
    // Different sizes are the whole report; no pixels are listed after it.
    EXPECT_EQ(compare_images(want, gradient(8, 7)), "size: expected 8x8, found 8x7\n");
    EXPECT_EQ(colour_text(0x0A0B0C), "0x0A0B0C");
}

TEST(PngImage, ReportsARegionOutsideEitherPicture) {
    const Image big = gradient(8, 8);
    const Image small = gradient(4, 4);
    struct Case {
        Region region;
        const char* want;
    };
    // The region is tested against each picture by itself. (2,0) 4x2 ends at column 6, inside 8
    // but past 4, so only the picture found is named; a region outside both gives two lines, the
    // expected picture first.
    const std::vector<Case> cases = {
        {{2, 0, 4, 2}, "region (2,0) 4x2 is not inside the picture found (4x4)\n"},
        {{0, 2, 2, 4}, "region (0,2) 2x4 is not inside the picture found (4x4)\n"},
        {{-1, 0, 2, 2},
         "region (-1,0) 2x2 is not inside the expected picture (8x8)\n"
         "region (-1,0) 2x2 is not inside the picture found (4x4)\n"},
        {{0, 7, 1, 2},
         "region (0,7) 1x2 is not inside the expected picture (8x8)\n"
         "region (0,7) 1x2 is not inside the picture found (4x4)\n"},
        {{0, 0, 4, 4}, ""},  // the same pixels where both pictures have them
    };
    for (const auto& c : cases) {
        const Region& r = c.region;
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                     std::to_string(r.width) + "x" + std::to_string(r.height));
        EXPECT_EQ(compare_region(big, small, r), c.want);
    }
}

}  // namespace
}  // namespace support
