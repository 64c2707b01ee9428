// The picture's cells and their bytes.
#include "pc/display/terminal_cells.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pc {
namespace {

// The terminal's colour number (SGR 30-37, 90-97) of each standard EGA colour.
constexpr int kAnsiOf[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The table is built on the first call and shared from then on, so the returned reference stays
// good for the whole run. Its index is the EGA colour number that nearest_standard returns.
const std::array<std::uint32_t, 16>& standard_rgb() {
    static const std::array<std::uint32_t, 16> rgb = [] {
        std::array<std::uint32_t, 16> out{};
        const auto palette = default_palette();
        for (int i = 0; i < 16; ++i) out[std::size_t(i)] = ega_to_rgb(palette[std::size_t(i)]);
        return out;
    }();
    return rgb;
}

// The squared distance over the three colour bytes. It is only ever compared, so no root is taken,
// and its largest value, 3 x 255 x 255 = 195075, fits an int.
int distance(std::uint32_t a, std::uint32_t b) {
    int sum = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        sum += d * d;
    }
    return sum;
}

// Digits come out lowest first and are appended in reverse. The loop body runs before its test so
// that 0 still gives "0"; ten digits hold the largest 32-bit value.
void append_number(std::string& out, unsigned n) {
    char digits[10];
    int len = 0;
    do {
        digits[len++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (len > 0) out += digits[--len];
}

}  // namespace

// The match is exact and case-sensitive; a null pointer or any other value falls back to sixteen
// colours.
TerminalColours colours_from_env(const char* colorterm) {
    if (colorterm == nullptr) return TerminalColours::sixteen;
    return std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0
               ? TerminalColours::direct
               : TerminalColours::sixteen;
}

int nearest_standard(std::uint32_t rgb) {
    const auto& standard = standard_rgb();
    // A picture in the default palette has only these: no distances then.
    for (int i = 0; i < 16; ++i)
        if (standard[std::size_t(i)] == rgb) return i;
    // The strict comparison below keeps the lower index when two colours are equally near.
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (distance(rgb, standard[std::size_t(i)]) < distance(rgb, standard[std::size_t(best)]))
            best = i;
    return best;
}

bool big_enough(int cols, int lines) { return cols >= kLeastCols && lines >= kLeastLines; }

CellLayout lay_out(int cols, int lines) {
    CellLayout layout;
    layout.cols = cols;
    layout.lines = lines;
    const int area_w = 2 * cols;
    const int area_h = 4 * std::max(0, lines - 1);
    PictureRect fit = fit_picture(area_w, area_h);
    // Centred to a whole cell, so that no cell is shared by picture and border.
    fit.x = (area_w - fit.w) / 4 * 2;
    // Rounded down to whole lines of 4 dots: with 20 dot rows to spare, 20 / 8 * 4 = 8, so two
    // lines stay free above and three below.
    fit.y = (area_h - fit.h) / 8 * 4;
    layout.dots = fit;
    // The picture pixel whose extent holds each dot's centre.
    const auto centre = [](int d, int dots, int pixels) {
        // With 160 dots for 640 pixels, dot 0 gives 1 * 640 / 320 = 2, the middle of pixels 0 to
        // 3. At one to one, dot d gives pixel d.
        return std::min(pixels - 1,
                        int((std::int64_t(2 * d + 1) * pixels) / (2 * std::int64_t(dots))));
    };
    // Both tables count from the picture's own edge, not the terminal's, so cell_at takes off
    // fit.x and fit.y before it looks a dot up.
    layout.dot_x.resize(std::size_t(fit.w));
    for (int d = 0; d < fit.w; ++d) layout.dot_x[std::size_t(d)] = centre(d, fit.w, kScreenWidth);
    layout.dot_y.resize(std::size_t(fit.h));
    for (int d = 0; d < fit.h; ++d) layout.dot_y[std::size_t(d)] = centre(d, fit.h, kScreenHeight);
    return layout;
}

// Reducing to the sixteen colours here, before cell_at counts them, makes two palette entries that
// look the same on the terminal count as one colour.
void shown_colours(const Picture& picture, TerminalColours colours, std::uint32_t (&rgb)[16]) {
    for (int i = 0; i < 16; ++i) {
        rgb[i] = ega_to_rgb(picture.palette[std::size_t(i)]);
        if (colours == TerminalColours::sixteen)
            rgb[i] = standard_rgb()[std::size_t(nearest_standard(rgb[i]))];
    }
}

Cell cell_at(const CellLayout& layout, const Picture& picture, const std::uint32_t (&rgb)[16],
             int col, int line) {
    // The braille dots' bits, by column and row within the cell.
    static constexpr std::uint8_t kBit[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
    // Indexed by column, then row, as kBit is.
    std::uint32_t dot[2][4];
    const PictureRect& fit = layout.dots;
    for (int i = 0; i < 2; ++i) {
        const int dx = 2 * col + i - fit.x;
        for (int j = 0; j < 4; ++j) {
            const int dy = 4 * line + j - fit.y;
            // Dots outside the picture are black and take part in the colour count like the
            // others. The range test also keeps the indexes inside dot_x and dot_y.
            dot[i][j] =
                dx >= 0 && dx < fit.w && dy >= 0 && dy < fit.h
                    ? rgb[picture.at(layout.dot_x[std::size_t(dx)], layout.dot_y[std::size_t(dy)]) &
                          15]
                    : 0;
        }
    }
    // Most cells are of one colour (the background, a bar's inside): at once.
    const std::uint32_t first_dot = dot[0][0];
    bool one = true;
    for (const auto& column : dot)
        for (const std::uint32_t c : column) one = one && c == first_dot;
    if (one) return Cell{U' ', first_dot, first_dot};
    // The colours by how often they come, most first (ties: smaller first).
    std::uint32_t colour[8];
    int count[8];
    int kinds = 0;
    for (const auto& column : dot)
        for (const std::uint32_t c : column) {
            int k = 0;
            while (k < kinds && colour[k] != c) ++k;
            if (k == kinds) {
                colour[kinds] = c;
                count[kinds++] = 0;
            }
            ++count[k];
        }
    // The colours listed are all different, so this order has no ties and the choice doesn't
    // depend on where in the cell a colour was met first.
    const auto before = [&](int a, int b) {
        return count[a] != count[b] ? count[a] > count[b] : colour[a] < colour[b];
    };
    int first = 0;
    for (int k = 1; k < kinds; ++k)
        if (before(k, first)) first = k;
    Cell cell;
    cell.bg = cell.fg = colour[first];
    if (kinds == 1) return cell;
    // Any start but `first` will do; at least two colours are present by now.
    int second = first == 0 ? 1 : 0;
    for (int k = 0; k < kinds; ++k)
        if (k != first && before(k, second)) second = k;
    cell.fg = colour[second];
    unsigned bits = 0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j) {
            const std::uint32_t c = dot[i][j];
            // A lone red dot 0xAA0000 between black and yellow 0xFFFF55 is 28900 from black and
            // 79475 from yellow, so it joins the background and its bit stays clear.
            if (c == cell.fg || (c != cell.bg && distance(c, cell.fg) <= distance(c, cell.bg)))
                bits |= kBit[i][j];
        }
    // A left column all in the foreground gives 0x01 + 0x02 + 0x04 + 0x40 = 0x47, the character
    // U+2847.
    cell.glyph = char32_t(0x2800 + bits);
    return cell;
}

// Three bytes are the longest form written, so `c` must not exceed U+FFFF. U+2847 becomes E2 A1
// 87.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Appends only the parameters; colours() writes the escape before them and the closing 'm', which
// lets both colours share one sequence.
void CellWriter::sgr(std::string& out, std::uint32_t rgb, bool background) {
    if (colours_ == TerminalColours::direct) {
        out += background ? "48;2;" : "38;2;";
        append_number(out, (rgb >> 16) & 0xFF);
        out += ';';
        append_number(out, (rgb >> 8) & 0xFF);
        out += ';';
        append_number(out, rgb & 0xFF);
        return;
    }
    const int ansi = kAnsiOf[nearest_standard(rgb)];
    // The bright colours start at 90, hence 82 + 8. Light red, index 12, is terminal colour 9: 91
    // as foreground, 101 as background.
    append_number(out, unsigned((ansi < 8 ? 30 : 82) + (background ? 10 : 0) + ansi));
}

// Until a first colour change, or after reset() or forget(), the terminal's colours count as
// unknown and both are sent.
void CellWriter::colours(std::string& out, std::uint32_t fg, std::uint32_t bg) {
    const bool set_fg = !have_colours_ || fg != fg_;
    const bool set_bg = !have_colours_ || bg != bg_;
    if (!set_fg && !set_bg) return;
    out += "\033[";
    if (set_fg) sgr(out, fg, false);
    if (set_fg && set_bg) out += ';';
    if (set_bg) sgr(out, bg, true);
    out += 'm';
    fg_ = fg, bg_ = bg, have_colours_ = true;
}

// The cursor doesn't move, so its remembered place stays valid.
void CellWriter::reset(std::string& out) {
    out += "\033[0m";
    have_colours_ = false;
}

void CellWriter::put(std::string& out, int col, int line, const Cell& cell) {
    if (line != at_line_ || col != at_col_) {
        out += "\033[";
        // The terminal counts lines and columns from 1, so cell (0, 0) is addressed as 1;1.
        append_number(out, unsigned(line + 1));
        out += ';';
        append_number(out, unsigned(col + 1));
        out += 'H';
    }
    // A space shows its background only: the foreground stays as it was.
    if (cell.glyph == U' ')
        colours(out, have_colours_ ? fg_ : cell.fg, cell.bg);
    else
        colours(out, cell.fg, cell.bg);
    append_utf8(out, cell.glyph);
    // After the last column the cursor waits at the margin: the next cell,
    // on the next line, is always reached by a move.
    at_line_ = line;
    at_col_ = col + 1;
}

}  // namespace pc
