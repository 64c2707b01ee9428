// A line on which nothing ever arrives: the "silent" setting, and what a
// port gets when its device or file cannot be opened.
#pragma once

#include <memory>
#include <string>

#include "pc/line/line_source.h"

namespace pc {

// `description` is what describe() says, e.g. "silent line".
std::unique_ptr<LineSource> make_silent_line(std::string description = "silent line");

}  // namespace pc
