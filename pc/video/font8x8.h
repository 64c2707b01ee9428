// The kit's own 8 x 8 bitmap font for printable ASCII (32-126). Row 0 is the
// top; bit 7 of a row byte is the leftmost column.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

// The glyph for character c; characters outside 32-126 draw as blanks.
const std::array<std::uint8_t, 8>& glyph(unsigned char c);

}  // namespace pc
