// term_picture: compares what a terminal shows of the picture (a tmux
// capture-pane -e -N, decoded into a grid of cells with their colours) with
// the cells this tool works out on its own from the snapshot of the same
// run, by the rule the terminal display documents: the picture fitted into
// the braille dots (2 x 4 a cell) of all lines but the last, a dot taking
// the pixel its centre falls in, a cell's background its most frequent
// colour, its foreground the next, a third colour going to the nearer.
//   term_picture CAPTURE SNAPSHOT.png COLS LINES sixteen|direct
// Exit 0 when every cell matches, else 1 with the first differences. A cell
// the capture leaves out (cleared, never written) counts as black.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/png_image.h"

namespace {

// The standard 16 colours, in the terminal's numbering (SGR 30-37, 90-97).
constexpr std::uint32_t kAnsi[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                     0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                     0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
constexpr std::uint32_t kDefault = 0xFF000000;  // the terminal's own colour

struct Cell {
    char32_t glyph = U' ';
    std::uint32_t fg = kDefault, bg = kDefault;
};

int distance(std::uint32_t a, std::uint32_t b) {
    int sum = 0;
    for (int s = 0; s < 24; s += 8) {
        const int d = int((a >> s) & 255) - int((b >> s) & 255);
        sum += d * d;
    }
    return sum;
}

std::uint32_t nearest16(std::uint32_t rgb) {
    std::uint32_t best = kAnsi[0];
    for (std::uint32_t c : kAnsi)
        if (distance(rgb, c) < distance(rgb, best)) best = c;
    return best;
}

// One capture line's SGR parameters applied to the colours.
void apply_sgr(const std::vector<int>& p, std::uint32_t& fg, std::uint32_t& bg) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        const int n = p[i];
        if (n == 0)
            fg = bg = kDefault;
        else if (n >= 30 && n <= 37)
            fg = kAnsi[n - 30];
        else if (n >= 90 && n <= 97)
            fg = kAnsi[n - 90 + 8];
        else if (n >= 40 && n <= 47)
            bg = kAnsi[n - 40];
        else if (n >= 100 && n <= 107)
            bg = kAnsi[n - 100 + 8];
        else if (n == 39)
            fg = kDefault;
        else if (n == 49)
            bg = kDefault;
        else if ((n == 38 || n == 48) && i + 1 < p.size()) {
            std::uint32_t& c = n == 38 ? fg : bg;
            if (p[i + 1] == 5 && i + 2 < p.size()) {
                c = p[i + 2] < 16 ? kAnsi[p[i + 2]] : kDefault;
                i += 2;
            } else if (p[i + 1] == 2 && i + 4 < p.size()) {
                c = std::uint32_t(p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4]);
                i += 4;
            }
        }
    }
}

std::vector<std::vector<Cell>> decode(const std::string& text) {
    std::vector<std::vector<Cell>> grid;
    std::uint32_t fg = kDefault, bg = kDefault;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<Cell>& row = grid.emplace_back();
        for (std::size_t i = 0; i < line.size();) {
            const auto b = static_cast<unsigned char>(line[i]);
            if (b == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
                std::size_t j = i + 2;
                std::vector<int> params{0};
                while (j < line.size() &&
                       (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == ';')) {
                    if (line[j] == ';')
                        params.push_back(0);
                    else
                        params.back() = params.back() * 10 + (line[j] - '0');
                    ++j;
                }
                if (j < line.size() && line[j] == 'm') apply_sgr(params, fg, bg);
                i = j + 1;
                continue;
            }
            char32_t c = b;
            int more = 0;
            if (b >= 0xF0)
                c = b & 7, more = 3;
            else if (b >= 0xE0)
                c = b & 15, more = 2;
            else if (b >= 0xC0)
                c = b & 31, more = 1;
            for (int k = 1; k <= more && i + std::size_t(k) < line.size(); ++k)
                c = (c << 6) | (static_cast<unsigned char>(line[i + std::size_t(k)]) & 0x3F);
            i += std::size_t(more) + 1;
            row.push_back({c, fg, bg});
        }
    }
    return grid;
}

struct Fit {
    int x, y, w, h;
};

Fit fit(int cols, int lines) {
    const int aw = 2 * cols, ah = 4 * (lines - 1);
    int w, h;
    const int s = std::min(aw / 640, ah / 480);
    if (s >= 1) {
        w = 640 * s, h = 480 * s;
    } else {
        const double f = std::min(aw / 640.0, ah / 480.0);
        w = std::clamp(int(std::lround(640 * f)), 1, aw);
        h = std::clamp(int(std::lround(480 * f)), 1, ah);
    }
    return {(aw - w) / 4 * 2, (ah - h) / 8 * 4, w, h};
}

Cell expected(const support::Image& snap, const Fit& f, bool sixteen, int col, int line) {
    std::uint32_t dot[2][4];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j) {
            const int dx = 2 * col + i - f.x, dy = 4 * line + j - f.y;
            std::uint32_t c = 0;
            if (dx >= 0 && dx < f.w && dy >= 0 && dy < f.h) {
                const int px =
                    std::min(639, int((2 * std::int64_t(dx) + 1) * 640 / (2 * std::int64_t(f.w))));
                const int py =
                    std::min(479, int((2 * std::int64_t(dy) + 1) * 480 / (2 * std::int64_t(f.h))));
                c = snap.at(px, py);
            }
            dot[i][j] = sixteen ? nearest16(c) : c;
        }
    std::map<std::uint32_t, int> count;
    for (auto& column : dot)
        for (std::uint32_t c : column) ++count[c];
    // Most frequent first, ties to the smaller value: a map is ordered by value.
    std::uint32_t bg = 0, fg = 0;
    int nbg = -1, nfg = -1;
    for (auto [c, n] : count)
        if (n > nbg) bg = c, nbg = n;
    for (auto [c, n] : count)
        if (c != bg && n > nfg) fg = c, nfg = n;
    if (count.size() == 1) return {U' ', bg, bg};
    static const int bit[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
    int bits = 0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j) {
            const std::uint32_t c = dot[i][j];
            if (c == fg || (c != bg && distance(c, fg) <= distance(c, bg))) bits |= bit[i][j];
        }
    return {char32_t(0x2800 + bits), fg, bg};
}

std::string describe(const Cell& c) {
    char text[64];
    std::snprintf(text, sizeof text, "U+%04X fg %06X bg %06X", unsigned(c.glyph),
                  unsigned(c.fg & 0xFFFFFF), unsigned(c.bg & 0xFFFFFF));
    std::string out = text;
    if (c.fg == kDefault) out += " (fg default)";
    if (c.bg == kDefault) out += " (bg default)";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: term_picture CAPTURE SNAPSHOT.png COLS LINES sixteen|direct\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    const auto snap = support::read_png(argv[2], &error);
    if (!snap || snap->width != 640 || snap->height != 480) {
        std::cerr << "no 640 x 480 snapshot: " << error << "\n";
        return 2;
    }
    const int cols = std::stoi(argv[3]), lines = std::stoi(argv[4]);
    const bool sixteen = std::string(argv[5]) == "sixteen";
    const auto grid = decode(text);
    const Fit f = fit(cols, lines);
    int differ = 0, cells = 0;
    for (int line = 0; line < lines - 1; ++line)
        for (int col = 0; col < cols; ++col) {
            const Cell want = expected(*snap, f, sixteen, col, line);
            // A cell the capture leaves out was cleared and never written
            // since: the display clears to black before it draws.
            const Cell none{U' ', 0, 0};
            const Cell got =
                std::size_t(line) < grid.size() && std::size_t(col) < grid[std::size_t(line)].size()
                    ? grid[std::size_t(line)][std::size_t(col)]
                    : none;
            ++cells;
            // A space shows its background alone.
            const bool same = want.glyph == got.glyph && want.bg == got.bg &&
                              (want.glyph == U' ' || want.fg == got.fg);
            if (same) continue;
            if (++differ <= 8)
                std::cout << "cell (" << col << "," << line << "): expected " << describe(want)
                          << ", found " << describe(got) << "\n";
        }
    if (differ > 0) {
        std::cout << differ << " of " << cells << " cells differ (picture " << f.w << " x " << f.h
                  << " dots at " << f.x << "," << f.y << ")\n";
        return 1;
    }
    std::cout << cells << " cells match (picture " << f.w << " x " << f.h << " dots at " << f.x
              << "," << f.y << ")\n";
    return 0;
}
