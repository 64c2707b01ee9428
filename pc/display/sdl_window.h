// The window back end: an SDL2 window showing the graphics kit's picture.
//
// How it works: the window lives on a thread of its own, which does every
// SDL call. It presents the picture only when the kit's generation counter
// moved, at most at the display's refresh rate (frame_pacer.h), copying just
// the rows that changed, so drawing calls never wait for presenting. On an
// X server of this machine it shows them through shared memory without
// waiting for the server (x11_canvas.h), elsewhere through SDL's surface. The
// picture is scaled by the largest whole number that fits, centred, aspect
// kept (a fractional scale only in a window smaller than the picture:
// picture_fit.h, picture_blit.h), in a resizable window that opens at
// `scale` times 640 x 480 (less when the screen has no room for that) and
// asks the window manager to keep it at least 640 x 480. Key presses join
// the machine's key queue with the PC key codes (sdl_keys.h).
// Closing the window asks the program to end as Ctrl-C does.
// The title names the program and the port's source and shows the line's
// health (bytes per second and line errors), refreshed about once a second.
//
// Its speed-ups (spin lock, a wake-up notice of one write, row bands) keep the
// port-polling thread from waiting; the window thread waits once a wake-up on
// the frame's time, its X connection and that notice together.
//
// Lacks: it cannot be opened without a display (DISPLAY / WAYLAND_DISPLAY);
// open() then fails with a one-line reason.
#pragma once

#include <memory>

#include "pc/console/key_queue.h"
#include "pc/display/display.h"
#include "pc/video/graphics_kit.h"

namespace pc {

std::unique_ptr<Display> make_sdl_window(const GraphicsKit& kit, KeyQueue& keys, WindowHooks hooks,
                                         int scale = 1);

}  // namespace pc
