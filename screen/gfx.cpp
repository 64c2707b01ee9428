// The graphics kit's calls, carried to the stand-in PC's kit and display.
#include "screen/gfx.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "pc/end/exit_status.h"
#include "pc/machine/machine.h"
#include "pc/trace/trace.h"
#include "pc/trace/transcript.h"

// Carries a program's graphics calls to the machine's one kit and writes them to its trace. Calls
// other than the size queries first charge the machine for the call, which is also where a due end
// is noticed. Control then runs in a fixed order: registering the driver sets a flag, initgraph
// needs that flag to enter graphics, and drawing calls need graphics to be on.
const DriverImage vga_driver = {"vga"};

namespace {

constexpr std::int16_t kVga = 9;
constexpr std::int16_t kVgaHi = 2;
// Nothing here clears this, closegraph included, so one registration serves every later initgraph.
bool driver_registered = false;

pc::Machine& machine() { return pc::Machine::get(); }

// Every drawing call: graphics must be on.
pc::GraphicsKit& drawing(const char* what) {
    pc::Machine& m = machine();
    m.charge_call_and_check_end();
    if (!m.kit().active()) {
        m.trace().event(m.now(), "%s graphics not initialized", what);
        std::fputs("\nBGI Error: Graphics not initialized (use 'initgraph')\n\n", stdout);
        m.end_with(pc::kExitNoGraphics, "no graphics");
    }
    return m.kit();
}

// The attribute has the compiler check the arguments against the format. Callers' arguments are
// evaluated even when tracing is off, since the test for that comes inside.
__attribute__((format(printf, 1, 2))) void trace(const char* format, ...) {
    pc::Machine& m = machine();
    if (!m.trace().enabled()) return;
    va_list args;
    va_start(args, format);
    m.trace().event_now_v(format, args);
    va_end(args);
}

}  // namespace

// Both pointers are written and read back unchecked, so neither may be null. The pair is the one
// initgraph accepts.
void detectgraph(std::int16_t* driver, std::int16_t* mode) {
    machine().charge_call_and_check_end();
    *driver = kVga;
    *mode = kVgaHi;
    trace("detectgraph %d %d", *driver, *mode);
}

int registerfarbgidriver(const DriverImage* image) {
    machine().charge_call_and_check_end();
    // The image is known by its address, not its name: a copy that also says "vga" gets -4 and
    // registers nothing.
    const bool known = image == &vga_driver;
    if (known) driver_registered = true;
    trace("registerfarbgidriver %s", known ? "vga" : "unknown");
    return known ? kVga : -4;
}

void initgraph(std::int16_t* driver, std::int16_t* mode, const char* path) {
    pc::Machine& m = machine();
    m.charge_call_and_check_end();
    trace("initgraph %d %d %s", *driver, *mode, pc::Trace::quote(path ? path : "").c_str());
    // Only the linked-in VGA driver exists: there are no driver files to load.
    if (*driver != kVga || *mode != kVgaHi || !driver_registered) {
        // Neither *driver nor *mode is changed to show the failure. With 9 and 1, for example, the
        // call returns here and the next setcolor ends the program through drawing().
        trace("initgraph failed no driver");
        return;
    }
    m.enter_graphics();
}

void restorecrtmode() {
    machine().charge_call_and_check_end();
    trace("restorecrtmode");
    machine().leave_graphics("restorecrtmode");
}

void closegraph() {
    machine().charge_call_and_check_end();
    trace("closegraph");
    machine().leave_graphics("closegraph");
}

// Answers with graphics off too, as it does not go through drawing().
int getmaxx() { return machine().kit().max_x(); }
int getmaxy() { return machine().kit().max_y(); }

void setcolor(int color) {
    drawing("setcolor").set_color(color);
    trace("setcolor %d", color);
}

void rectangle(int left, int top, int right, int bottom) {
    drawing("rectangle").rectangle(left, top, right, bottom);
    trace("rectangle %d %d %d %d", left, top, right, bottom);
}

void line(int x1, int y1, int x2, int y2) {
    drawing("line").line(x1, y1, x2, y2);
    trace("line %d %d %d %d", x1, y1, x2, y2);
}

void circle(int x, int y, int radius) {
    drawing("circle").circle(x, y, radius);
    trace("circle %d %d %d", x, y, radius);
}

void putpixel(int x, int y, int color) {
    pc::GraphicsKit& kit = drawing("putpixel");
    kit.put_pixel(x, y, color);
    // A live histogram draws a pixel a character: no call with a format
    // to make when nothing is traced.
    if (machine().trace().enabled()) trace("putpixel %d %d %d", x, y, color);
}

void floodfill(int x, int y, int border) {
    drawing("floodfill").flood_fill(x, y, border);
    trace("floodfill %d %d %d", x, y, border);
}

void settextjustify(int horizontal, int vertical) {
    drawing("settextjustify").set_text_justify(horizontal, vertical);
    trace("settextjustify %d %d", horizontal, vertical);
}

void outtextxy(int x, int y, const char* text) {
    pc::GraphicsKit& kit = drawing("outtextxy");
    kit.out_text_xy(x, y, text ? text : "");
    // The machine is told the text and its colour apart from the kit's pixels; cleardevice tells
    // it of the clearing likewise.
    machine().screen_text(x, y, kit.color(), text ? text : "");
    trace("outtextxy %d %d %s", x, y, pc::Trace::quote(text ? text : "").c_str());
}

void setpalette(int index, int value) {
    pc::Machine& m = machine();
    m.charge_call_and_check_end();
    // Tested here rather than through drawing(), which would end the program instead of ignoring
    // the call.
    if (!m.kit().active()) {
        trace("setpalette %d %d ignored", index, value);
        return;
    }
    m.kit().set_palette(index, value);
    trace("setpalette %d %d", index, value);
}

void cleardevice() {
    drawing("cleardevice").clear_device();
    machine().screen_cleared();
    trace("cleardevice");
}
