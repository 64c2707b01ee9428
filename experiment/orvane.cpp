// orvane, the random-walk experiment: a fixed number of paced trials, each
// turning bit 2 of a received byte into a step of the walk shown as the
// radius of a disc, then a report with the Z score.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "screen/console.h"
#include "screen/gfx.h"
#include "screen/graphics_mode.h"
#include "serial/serial.h"

namespace orvane {

using dos::atoi;
using dos::atol;
using dos::sqrt;

std::int32_t Ro = 40;
std::int32_t dev = 1;
std::int16_t BASE = 0x2F8;
std::int16_t msec;
std::int32_t N_trials;
std::int16_t sample = 0;
std::int16_t r_draw = 0;
std::int16_t r_old = 0;
char string1[40], string2[40], string3[40];

// 32-bit arithmetic that wraps, as the PC's long does.
std::int32_t add32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

void initgraphic() {
    ::initgraphic();
    setpalette(15, 0);
    setpalette(0, 15);
    settextjustify(1, 1);
    outtextxy(320, 400, "ENTER TO START");
    circle(320, 240, Ro);
    floodfill(320, 240, 15);
    while (getch() != 13) {
    }
    setcolor(0);
    outtextxy(320, 400, "ENTER TO START");
    setcolor(15);
}

void trials() {
    // The count stops at N_trials before it is incremented, so a request
    // of 2,147,483,647 trials runs exactly that many.
    if (N_trials < 1) return;
    for (std::int32_t n = 1;; n++) {
        if (kbhit()) {
            if (getch() == 27) return;
        }
        r_old = static_cast<std::int16_t>(Ro);
        sample = read_com(BASE);
        dev = -dev;
        if (sample & 4) {
            Ro = add32(Ro, dev);
        } else {
            Ro = add32(Ro, -dev);
        }
        if (static_cast<std::int32_t>(r_old) > Ro) {
            setcolor(0);
            r_draw = r_old;
        } else {
            setcolor(15);
            r_draw = static_cast<std::int16_t>(Ro);
        }
        if (r_draw < 0) r_draw = 0;
        circle(320, 240, r_draw);
        delay(static_cast<std::uint16_t>(msec));
        if (n == N_trials) return;
    }
}

void report() {
    const std::int32_t deviation = add32(Ro, -40);
    std::snprintf(string1, sizeof string1, "number of trials : %ld", static_cast<long>(N_trials));
    std::snprintf(string2, sizeof string2, "dev              : %ld", static_cast<long>(deviation));
    const long double root = sqrt(static_cast<long double>(static_cast<double>(N_trials)));
    const double z = static_cast<double>(static_cast<long double>(deviation) / root);
    // No trials gives 0 / 0, a negative count the root of a negative number:
    // the Z score is undefined in both, and the line says so.
    if (std::isnan(z)) {
        std::snprintf(string3, sizeof string3, "Z score          : nan (undefined)");
    } else {
        std::snprintf(string3, sizeof string3, "Z score          : %f", z);
    }
    settextjustify(0, 1);
    setcolor(15);
    outtextxy(230, 400, string1);
    outtextxy(230, 410, string2);
    outtextxy(230, 420, string3);
    getch();
    leavegraphic();
}

void main(int argc, char* argv[]) {
    clrscr();
    if (argc != 4) {
        std::printf("\norvane [com] [number of trials] [msec between trials]\n");
        std::exit(0);
    }
    if (atoi(argv[1]) == 1) BASE = 0x3F8;
    N_trials = atol(argv[2]);
    msec = atoi(argv[3]);
    init_com(BASE);
    initgraphic();
    trials();
    report();
}

}  // namespace orvane

int main(int argc, char* argv[]) {
    orvane::main(argc, argv);
    return 0;
}
