// The stand-in PC's own lines for the operator, on stderr, each starting
// with "pc: ". They never run on from what the program wrote: standard
// output is followed, and when the program left its cursor in the middle
// of a line on the same terminal or file, a line break comes first.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pc/clock/clock.h"

namespace pc {

// Puts a stream of our own in the place of stdout, which writes straight
// through (unbuffered, as the PC's console shows output at once), notes
// whether the last character written ended a line and hands what was
// written to `also` (when set: the screen transcript). `failed` is told the
// errno of the first write that could not be made (a full disk, a closed
// descriptor; not a broken pipe, which ends the program). Once, at start;
// false when stdout could not be replaced.
bool follow_stdout(std::function<void(std::string_view)> also = {},
                   std::function<void(int error)> failed = {});

// A closed standard output is held by /dev/null, first thing, so that no file
// the program opens later takes its number (its output would go into that
// file); its writes then fail as on a closed descriptor (EBADF). true when
// it was closed.
bool hold_closed_stdout();

// The terminal's screen was cleared and its cursor sent home (nothing
// changes when stdout is no terminal, as then no clearing went out).
void note_screen_cleared();

// `text` on stderr, each of its lines as "pc: LINE". The values from
// outside in it are shown (pc/text/shown.h) by whoever puts them in; what
// would still act on the terminal is escaped here all the same.
void say(const std::string& text);

// One status line at the foot of a terminal on stderr (a headless run's),
// written over in place: `text` cut to the terminal's width, in place of the
// last one. A line said meanwhile goes above it (say() clears it first and
// writes it again after). From any thread.
void show_status_line(const std::string& text);
// The status line goes, leaving the cursor at the start of its empty line.
void clear_status_line();

// When machine time `at` was, for lines about a device: "14:03:22, 12.3 s
// into the run"; on a virtual clock, which has no wall time, only the run time.
std::string moment(const Clock& clock, Nanos at);
// When machine time `at` was on the wall clock, "14:03:22"; empty on a virtual clock.
std::string wall_time(const Clock& clock, Nanos at);

}  // namespace pc
