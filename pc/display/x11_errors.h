// The X errors of SDL's X11 driver that would end the program: one harmless,
// let pass; and those of a window another program took away, which end the
// run as closing the window does.
//
// SDL wakes a thread that waits in SDL_WaitEvent by an event sent to the
// window over a second connection to the X server (the window thread waits
// on its own, but an event pushed while SDL waits would still go that way). A busy server takes its
// clients in an order of its own: it may take that event after the window's destruction, asked for
// on the first connection as the window closes, and answer it with BadWindow. The X library's
// default handler would end the program for that (status 1, in place of the status it was ending
// with). Only that error (BadWindow for a sent event) is let pass.
//
// Another X client may destroy the window (XDestroyWindow, a window tool) or
// close the program's connection to the server (XKillClient, `xdotool
// windowkill`). The first shows as BadWindow (or BadDrawable) on the
// window's next request; the second as an I/O error, after which the X
// library would print its own line and exit(1). Both are taken note of here
// instead, quietly, the connection left for dead (the X library's calls on it
// do nothing from then on): the window thread sees window_lost() and ends
// the run as a closed window does, with a line that says why. Every other
// error goes to the handler there was before.
#pragma once

struct SDL_Window;

namespace pc {

// Once per process, before SDL's video starts for the first time: SDL keeps
// the handler it finds and puts it back when its video stops. Nothing where
// the X library is not there.
void let_stale_wakeups_pass();

// Once the window is made: its connection is taken note of when it breaks,
// in place of the X library's exit.
void watch_window_connection(SDL_Window* window);

// Why the window is gone though nobody closed it: "" while it is there (and
// where the X library is not), else a line for the operator. Read by the
// window thread, set by the handlers on it.
const char* window_lost();
// Whether the window's connection broke (nothing is to be asked of it).
bool window_connection_dead();

// The file descriptor of the window's connection to the X server, for the
// window thread to wait on for its events; -1 where it has none (another
// window system).
int window_connection_fd(SDL_Window* window);

}  // namespace pc
