// Every exit status the stand-in PC ends a program with, in one place (the
// README's table lists them for users).
#pragma once

#include <csignal>

namespace pc {

// A file the user asked for (PC_TRACE, PC_TRANSCRIPT, PC_CAPTURE, PC_STATS, PC_SNAPSHOT)
// was left incomplete: a full disk, a reader gone; or standard output could
// not be written (full, closed). Only a run that ended by itself ends with it.
constexpr int kExitIncomplete = 74;
// A health test raised an alarm on a port's source (pc/health): the run's
// results deserve doubt. Only a run that ended by itself ends with it, after
// its report; kExitNoData goes before it, it goes before kExitIncomplete.
constexpr int kExitHealthAlarm = 65;
// The program read a port and no byte at all came in from its source
// (a device missing or held throughout, a silent line): what it computed
// is not data. Only a run that ended by itself ends with it; it goes before
// kExitHealthAlarm and kExitIncomplete.
constexpr int kExitNoData = 66;
// A device asked for was not available (missing, held by another program,
// not allowed yet, lost) for as long as PC_WAIT allows; the number serial
// tools use for a service that is not available.
constexpr int kExitUnavailable = 69;
// A PC_* setting is malformed, two settings name one file, or an output
// cannot be made; said before anything runs.
constexpr int kExitBadSetting = 78;
// A run cannot go on: no scripted key left, a keyboard input that ended while
// the program waits or polls for a key, a silent line with nothing left.
constexpr int kExitScriptEnded = 86;
// Graphics could not be entered and the program draws all the same.
constexpr int kExitNoGraphics = 255;

// Ended by signal `sig` (Ctrl-C 130, SIGTERM 143, ...), terminal given back.
constexpr int exit_by_signal(int sig) { return 128 + sig; }
// A closed pipe on standard output (141): the program ends quietly, as a
// filter ends.
constexpr int kExitBrokenPipe = exit_by_signal(SIGPIPE);

}  // namespace pc
