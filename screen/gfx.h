// The graphics kit as the programs call it: the 640 x 480, 16-colour mode.
//
// Entering: detectgraph() names the adapter (driver 9, VGA), the caller sets
// mode 2 (640 x 480, 16 colours), registers the linked-in driver image with
// registerfarbgidriver(&vga_driver) and calls initgraph() with an empty
// driver path. Start-up state: all pixels 0, colour 15, solid fill in 15,
// 8 x 8 font, justification left/top, default palette. Without a
// registered driver, or with no display to show the screen on, graphics
// stays off; the result is not reported.
//
// Drawing while graphics is off (any call below from setcolor on, except
// setpalette and getmaxx/getmaxy) ends the program: the message
// "BGI Error: Graphics not initialized (use 'initgraph')" between line
// breaks and a blank line on standard output, exit status 255.
// setpalette is silently ignored while graphics is off.
#pragma once

#include <cstdint>

// The VGA driver, linked into each program.
struct DriverImage {
    const char* name;
};
extern const DriverImage vga_driver;

void detectgraph(std::int16_t* driver, std::int16_t* mode);
// Returns the driver number, or a negative number for an image it does not know.
int registerfarbgidriver(const DriverImage* image);
void initgraph(std::int16_t* driver, std::int16_t* mode, const char* path);
// Back to the text mode that was active before initgraph: the text screen
// is blank, cursor top left.
void restorecrtmode();
// Back to text mode as restorecrtmode does, then shuts the kit down.
void closegraph();

int getmaxx();  // 639
int getmaxy();  // 479

void setcolor(int color);
void rectangle(int left, int top, int right, int bottom);
void line(int x1, int y1, int x2, int y2);
// A one-pixel outline; radius 0 is drawn as 1 (the four pixels next to the
// centre); the centre is never set. Clipped pixel by pixel.
void circle(int x, int y, int radius);
// A point outside the screen, negative coordinates included, is dropped.
void putpixel(int x, int y, int color);
// Fills outwards from (x, y) up to pixels of colour `border`, with the fill colour.
void floodfill(int x, int y, int border);
// h: 0 left, 1 centre, 2 right; v: 0 bottom, 1 centre, 2 top.
void settextjustify(int horizontal, int vertical);
void outtextxy(int x, int y, const char* text);
// Entry `index` shows EGA colour value `value` from now on, pixels already
// drawn included; ignored for an index outside 0-15 or a negative value.
void setpalette(int index, int value);
void cleardevice();
