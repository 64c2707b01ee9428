// One harmless X error of SDL's X11 driver, let pass.
//
// SDL wakes a thread that waits for window events (the window thread, woken
// at a change) by an event sent to the window over a second connection to
// the X server. A busy server takes its clients in an order of its own: it
// may take that event after the window's destruction, asked for on the first
// connection as the window closes, and answer it with BadWindow. The X
// library's default handler would end the program for that (status 1, in
// place of the status it was ending with). Only that error (BadWindow for a
// sent event) is let pass; every other goes to the handler there was before.
#pragma once

namespace pc {

// Once per process, before SDL's video starts for the first time: SDL keeps
// the handler it finds and puts it back when its video stops. Nothing where
// the X library is not there.
void let_stale_wakeups_pass();

}  // namespace pc
