// The picture as character cells of a terminal: what each cell shows, and
// the bytes that bring a terminal from what it shows to what it should.
// Pure: no terminal, no clock, so tests give it sizes and pictures.
//
// How it looks: each cell is a Unicode braille character, 2 x 4 dots, with a
// foreground and a background colour, so a cell keeps 8 picture points where
// half blocks keep 2 and quarter blocks 4. The picture is fitted into the
// dots of all lines but the last (the status line) as a window fits it
// (picture_fit.h: whole scales when they fit, else a fractional one, aspect
// kept, centred to the cell), a dot showing the picture pixel its centre
// falls in, as the window shows one. A braille dot is about square in a
// cell twice as high as wide, so the picture keeps its shape. One to one
// (a dot a pixel) from 320 x 121 cells.
//
// A cell's colours: of its 8 dots, the most frequent colour is the
// background, the next most frequent the foreground (ties: the smaller
// 0xRRGGBB first), and a dot of a third colour goes to the nearer of the
// two (equally near: the foreground); the dots of the foreground are the
// character's. One colour: a space in it. In 16 colours each pixel is first
// taken to the nearest of the terminal's 16 (the standard EGA colours).
//
// Lacks: a cell shows at most two colours, so where three meet (a yellow
// bar's end on a red grid line over black) one gives way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/display/picture_fit.h"
#include "pc/video/picture.h"

namespace pc {

enum class TerminalColours { sixteen, direct };  // direct: 24-bit

// What COLORTERM says the terminal has: direct for "truecolor" or "24bit".
TerminalColours colours_from_env(const char* colorterm);

struct Cell {
    char32_t glyph = U' ';  // a space, or a braille character U+2800-U+28FF
    std::uint32_t fg = 0;   // 0xRRGGBB; equal to bg for a space
    std::uint32_t bg = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// The nearest of the 16 standard colours to `rgb`, as its index 0-15 in the
// EGA order (0 black, 1 blue, ... 12 light red, 14 yellow, 15 white).
int nearest_standard(std::uint32_t rgb);

// Where the picture goes in a terminal of `cols` x `lines`.
struct CellLayout {
    int cols = 0;
    int lines = 0;           // the terminal's; the picture takes lines - 1
    PictureRect dots;        // in dots: 2 a cell across, 4 down
    std::vector<int> dot_x;  // the picture column of each dot column of dots.w
    std::vector<int> dot_y;  // the picture row of each dot row of dots.h
};

// The smallest terminal that shows anything useful.
constexpr int kLeastCols = 40;
constexpr int kLeastLines = 12;
bool big_enough(int cols, int lines);

CellLayout lay_out(int cols, int lines);

// The cell at column `col`, line `line` (from 0) of the picture area,
// showing `picture` (colours by its palette, `rgb` of each index given).
Cell cell_at(const CellLayout& layout, const Picture& picture, const std::uint32_t (&rgb)[16],
             int col, int line);

// The colours each palette index shows as on a terminal with `colours`.
void shown_colours(const Picture& picture, TerminalColours colours, std::uint32_t (&rgb)[16]);

// Writes cells as terminal bytes, with cursor moves and colour changes only
// where needed: it remembers the colours it last set and where the cursor
// is. forget() after anything else wrote to the terminal.
class CellWriter {
public:
    explicit CellWriter(TerminalColours colours) : colours_(colours) {}
    void forget() { have_colours_ = false, at_line_ = -1; }
    // The cell at (col, line), from 0.
    void put(std::string& out, int col, int line, const Cell& cell);
    // Colours back to the terminal's own.
    void reset(std::string& out);
    // Foreground and background as `fg` and `bg` from here on.
    void colours(std::string& out, std::uint32_t fg, std::uint32_t bg);

private:
    void sgr(std::string& out, std::uint32_t rgb, bool background);

    TerminalColours colours_;
    bool have_colours_ = false;
    std::uint32_t fg_ = 0, bg_ = 0;
    int at_col_ = 0, at_line_ = -1;  // the cursor; -1: not known
};

// Appends `c` as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace pc
