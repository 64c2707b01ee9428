// Checks on a region of a picture read back from a PNG, for gtest's
// EXPECT_TRUE / ASSERT_TRUE. A failure says which region, how many pixels are
// wrong, the first of them with its colour, and the colours the region has:
//   region (224,396)..(415,423) should be all 0x000000 outside the text:
//   37 of 5376 pixels are not, first (230,400) 0xFF5555; found 0x000000 x5339, 0xFF5555 x37
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/png_image.h"

namespace support {

// The region between two corners, both included: x0,y0..x1,y1.
Region corners(int x0, int y0, int x1, int y1);

// Which pixels of a region a check looks at.
using PixelFilter = std::function<bool(int x, int y)>;

// Every pixel of `region` is `colour`; with `only`, every pixel of it for
// which `only` holds (`which` says in words which those are).
::testing::AssertionResult region_is(const Image& image, const Region& region,
                                     std::uint32_t colour);
::testing::AssertionResult region_is(const Image& image, const Region& region, std::uint32_t colour,
                                     const PixelFilter& only, const std::string& which);

// No pixel of `region` is `colour`.
::testing::AssertionResult region_lacks(const Image& image, const Region& region,
                                        std::uint32_t colour);

// How many pixels of `region` are `colour` (the region must lie inside).
int count_in(const Image& image, const Region& region, std::uint32_t colour);

// More than `count` pixels of `region` are `colour`.
::testing::AssertionResult region_has_more_than(const Image& image, const Region& region,
                                                std::uint32_t colour, int count);

}  // namespace support
