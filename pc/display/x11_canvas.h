// The window's picture shown through the X server's shared memory without a
// round trip a frame.
//
// SDL's window surface waits for the X server after each update (XSync), so
// that the server has read the shared memory before it is drawn on again:
// each frame then costs the window thread a sleep until the server answers,
// and the reads and polls around it. This canvas sends the changed
// rectangles (MIT-SHM PutImage) and goes on. What is drawn into a rectangle
// after it was sent and before the server read it shows at once, a frame
// early; everything drawn is sent again in the frame that follows it, so
// what the window ends up showing is always the last picture.
//
// Made only where it can work: the window is on an X server on this machine
// with the shared memory extension, in true colour of 32 bits a pixel (red,
// green, blue in the low three bytes); elsewhere make() gives nothing and
// the window uses SDL's surface. Uses the X libraries SDL's X11 driver has
// loaded; nothing where they are not there.
#pragma once

#include <SDL_rect.h>
#include <SDL_surface.h>
#include <SDL_video.h>

#include <memory>

namespace pc {

class X11Canvas {
public:
    static std::unique_ptr<X11Canvas> make(SDL_Window* window);
    virtual ~X11Canvas() = default;

    // The surface to draw on, as large as the window is now: made anew when
    // the size changed, and then `fresh` is set (it shows nothing yet).
    // nullptr when it cannot be had.
    virtual SDL_Surface* surface(bool& fresh) = 0;
    // Sends these rectangles of the surface to the window, without waiting.
    virtual void show(const SDL_Rect* rects, int count) = 0;
};

}  // namespace pc
