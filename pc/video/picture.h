// The picture a 640 x 480 16-colour screen shows: a colour index 0-15 per
// pixel and a 16-entry palette of 6-bit EGA colour values. The graphics kit
// draws it; displays, snapshots and the window show or keep it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

// 6-bit EGA colour value -> 0xRRGGBB. Bits 2, 1, 0 add red, green, blue at
// two thirds (0xAA), bits 5, 4, 3 at one third (0x55); bits above 5 are
// ignored.
std::uint32_t ega_to_rgb(int ega_value);

struct Picture {
    std::array<std::uint8_t, kScreenWidth * kScreenHeight> index{};
    std::array<std::uint8_t, 16> palette{};  // EGA colour values
    std::uint8_t at(int x, int y) const { return index[std::size_t(y) * kScreenWidth + x]; }
    std::uint32_t rgb(int x, int y) const { return ega_to_rgb(palette[at(x, y)]); }
};

// The default palette: the 16 standard EGA colours (0 black, 12 light red
// = 60, 14 yellow = 62, 15 white = 63, ...).
std::array<std::uint8_t, 16> default_palette();

}  // namespace pc
