// Pictures for tests: a PNG read into plain 0xRRGGBB pixels, and a
// comparison that says where two pictures differ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row from the top left

    std::uint32_t at(int x, int y) const {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

// Any PNG (palette, grey, 16-bit, with alpha composed onto black). Nothing,
// with *error naming the path and the reason, when it cannot be read.
std::optional<Image> read_png(const std::string& path, std::string* error);

// A rectangle of pixels: left, top, width, height.
struct Region {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Empty when the two pictures are the same size and every pixel matches.
// Otherwise one line per difference found, up to `max_reported`, each with
// coordinates and both colours, then the number of differing pixels:
//   "(12,40): expected 0xFFFFFF, found 0x000000"
std::string compare_images(const Image& expected, const Image& found, int max_reported = 5);

// The same, for `region` only (the same coordinates in both pictures). A
// region that does not lie inside both pictures is itself reported.
std::string compare_region(const Image& expected, const Image& found, const Region& region,
                           int max_reported = 5);

// "0x12ABEF"
std::string colour_text(std::uint32_t rgb);

}  // namespace support
