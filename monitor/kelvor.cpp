// kelvor, the byte monitor: shows the received bytes one per key press,
// then a live histogram with one pixel row per byte value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "screen/console.h"
#include "screen/gfx.h"
#include "screen/graphics_mode.h"
#include "serial/serial.h"

namespace kelvor {

using dos::atoi;
using dos::system;

char sys[3][40] = {" ", "mode com1:9600,n,8,1", "mode com2:9600,n,8,1"};
std::int16_t BASE = 0x2F8;
std::uint16_t lsr;
std::int16_t ms1;
std::uint16_t barr[256];
char key;

void frame_and_grid() {
    setcolor(12);
    rectangle(0, 0, getmaxx(), getmaxy());
    for (int y = 0; y <= 256; y += 8) line(0, y, getmaxx(), y);
}

void clear() {
    for (int v = 0; v < 256; v++) barr[v] = 0;
    cleardevice();
    frame_and_grid();
    lsr = read_lsr(BASE);
}

void main(int argc, char* argv[]) {
    if (argc == 2) {
        const std::int16_t n = atoi(argv[1]);
        // The table has commands for 0, 1 and 2 only; other numbers run none.
        if (n >= 0 && n <= 2) system(sys[n]);
        std::printf("press escape to exit\n");
        BASE = atoi(argv[1]) == 1 ? 0x3F8 : 0x2F8;
    } else {
        BASE = 0x2F8;
        system(sys[2]);
    }
    write_mcr(BASE, 0x02);
    delay(300);

    // Byte stepping: one received byte per key press, until Escape.
    for (;;) {
        lsr = read_lsr(BASE);
        while (!(lsr & 0x01)) lsr = read_lsr(BASE);
        ms1 = port_in(BASE);
        std::printf("\n%d", ms1);
        if (getch() == 27) break;
    }

    // The live histogram.
    initgraphic();
    frame_and_grid();
    settextjustify(1, 1);
    outtextxy(getmaxx() / 2, 400, "press space bar to reset");
    outtextxy(getmaxx() / 2, 420, "press escape   to    end");
    read_lsr(BASE);

    for (;;) {
        lsr = read_lsr(BASE);
        if (lsr & 0x01) {
            if (lsr & 0x12) {
                restorecrtmode();
                std::exit(0);
            }
            ms1 = port_in(BASE);
            barr[ms1] += 1;
            // Counts from 32768 up reach the drawing call as negative x.
            putpixel(static_cast<std::int16_t>(barr[ms1]), ms1, 14);
        }
        if (kbhit()) {
            key = static_cast<char>(getch());
            if (key == 27) {
                restorecrtmode();
                return;
            }
            if (key == 32) clear();
        }
    }
}

}  // namespace kelvor

int main(int argc, char* argv[]) {
    kelvor::main(argc, argv);
    return 0;
}
