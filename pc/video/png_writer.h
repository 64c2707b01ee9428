// Writes a picture, palette applied, as a 640 x 480 RGB PNG.
#pragma once

#include <string>

#include "pc/base/result.h"
#include "pc/video/picture.h"

namespace pc {

// The file appears whole or not at all: the image is written to a fresh file
// in the same directory and renamed over `path`, so a reader never sees half
// a snapshot. "PATH: reason" on failure, leaving no temporary file behind.
Status write_png(const std::string& path, const Picture& picture);

}  // namespace pc
