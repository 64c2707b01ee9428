// The console, keyboard, clock and command services the programs call.
//
// printf goes to standard output, which the stand-in PC makes unbuffered so
// it shows at once. Key codes: 13 Enter, 27 Escape, 32 Space; an extended
// key (arrows, function keys, Alt+letter, ...) is 0 and then its PC scan
// code, one per getch(). Ctrl-C ends the program at once, terminal restored,
// exit status 130.
//
// system, atoi and atol share their names with the C library's, so they
// live in namespace dos; a program brings them into its own namespace with
// using-declarations.
#pragma once

#include <cstdint>

// Fills the text window with blanks, cursor to its top left.
void clrscr();
// Text window = the given area; (1, 1, 80, 25) is the whole screen. Cursor to its top left.
void window(int left, int top, int right, int bottom);
// Text attribute back to normal.
void normvideo();
// Waits for one key, no echo; returns its code.
int getch();
// Non-zero when a key is waiting; the key stays waiting.
int kbhit();
// Waits `ms` milliseconds (an unsigned 16-bit count; 0 returns at once).
void delay(std::uint16_t ms);

namespace dos {

// Runs `command` through the command interpreter named by COMSPEC, as
// "COMSPEC /c command". COMSPEC unset: the stand-in PC's own interpreter
// runs it. COMSPEC empty, or an interpreter that cannot be started: nothing
// runs and nothing is shown. Returns 0.
int system(const char* command);

// Skips leading blanks, tabs, line feeds, vertical tabs, form feeds and
// carriage returns, takes one optional + or -, then decimal digits up to the
// first other character. The result wraps at 32 bits; no digit gives 0.
std::int32_t atol(const char* text);
// atol's result cut to its low 16 bits.
std::int16_t atoi(const char* text);

}  // namespace dos

namespace dos {

// Square root in extended precision. A negative argument is a domain error:
// reported on standard error as "sqrt: DOMAIN error", result not-a-number.
long double sqrt(long double x);

}  // namespace dos
