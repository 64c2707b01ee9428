// Graphics start and stop, shared by both programs.
#include "screen/graphics_mode.h"

#include <cstdint>

#include "screen/console.h"
#include "screen/gfx.h"

// Starts and stops graphics; registration has to precede initgraph, which otherwise returns
// without entering graphics.
void initgraphic() {
    std::int16_t driver = 0;
    std::int16_t mode = 0;
    detectgraph(&driver, &mode);
    mode = 2;
    registerfarbgidriver(&vga_driver);
    initgraph(&driver, &mode, "");
}

void leavegraphic() {
    closegraph();
    restorecrtmode();
    normvideo();
    // Set before clrscr, which clears only the current window.
    window(1, 1, 80, 25);
    clrscr();
}
