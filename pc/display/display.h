// Where the graphics kit's picture goes. The kit owns the pixels; a display
// only shows them.
//   headless: no window at all (the picture stays in memory).
//   window:   an SDL2 window on its own thread (sdl_window.h).
#pragma once

#include <memory>
#include <string>

namespace pc {

class Display {
public:
    virtual ~Display() = default;
    // Graphics is being entered. false: it cannot be (no display reachable);
    // *why then says so in one line.
    virtual bool open(std::string* why) = 0;
    // Graphics was left: the window goes away.
    virtual void close() = 0;
};

std::unique_ptr<Display> make_headless_display();

}  // namespace pc
