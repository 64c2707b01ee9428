// Writes a picture, palette applied, as a 640 x 480 RGB PNG.
#pragma once

#include <string>

#include "pc/video/graphics_kit.h"

namespace pc {

// Returns false and fills *error (with the path and the reason) on failure.
bool write_png(const std::string& path, const Picture& picture, std::string* error);

}  // namespace pc
