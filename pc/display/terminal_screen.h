// The terminal back end: the graphics kit's picture drawn in the terminal
// the program runs in, for a machine with no display (over SSH).
//
// How it works: open() takes the terminal's alternate screen (the text
// phase's screen stays as it was underneath, pc/console/terminal.h gives it
// back at close() and on every way out, Ctrl-Z and fg included) and starts a
// thread of its own, which writes the picture as braille cells with colours
// (terminal_cells.h), fitted to the terminal's size, the last line a status
// line with what a window shows in its title (source, rate, line errors,
// health), refreshed about once a second. It writes only the cells that
// changed since the last frame, a frame at most every 34 ms (about 29 a
// second) while the picture changes, and at most kFrameBytes a frame: what
// is left over goes out in the next frames, so a picture that changes
// everywhere at once (a reset on a large terminal) is drawn in over a few
// frames and the output stays under 180 kB a second. A resize (SIGWINCH)
// fits the picture again at once. Colours: 24-bit where COLORTERM says the
// terminal has them, else the terminal's own 16.
//
// Keys stay with the terminal's keyboard (pc/console), as in the text phase.
//
// Lacks: open() fails when standard output is not a terminal, or is smaller
// than kLeastCols x kLeastLines (the caller goes on headless). A terminal
// made too small later shows a line saying so until it is large enough again.
// Text the program writes while graphics is on would land on the picture.
#pragma once

#include <memory>

#include "pc/display/display.h"
#include "pc/video/graphics_kit.h"

namespace pc {

constexpr std::size_t kFrameBytes = 6000;

std::unique_ptr<Display> make_terminal_screen(const GraphicsKit& kit, WindowHooks hooks);

}  // namespace pc
