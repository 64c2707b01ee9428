// The signals that end a program, and how they end it.
//
// Every signal whose default action ends the process (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1/2, the timer, I/O, power and
// resource-limit signals and the real-time ones) does not end the program
// inside the handler: the handler gives back what must be given back (the
// terminal) and records the signal; the machine checks pending_end_signal()
// at every platform call and in every wait, and ends the program cleanly
// (exit_by_signal). A second such signal ends it at once from the handler
// with 128 + that signal, except SIGPIPE: a broken pipe on standard output
// ends the program quietly, as a filter ends, and the writes on the way out
// that meet the same pipe do not cut the end short; one met by a file the run
// writes of its own (a trace on a FIFO: write_output) is that file's failure.
// The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) give
// back, then take their default action (the process dies by that signal).
// Where the process dies in a handler (a fault, a second end signal), the
// sudden-end hooks run first: what the clean way out would have done that
// must not be lost (the capture written out, the devices given back).
#pragma once

#include <signal.h>

#include <atomic>

namespace pc {

// Installs the handlers; only the first call does anything. `give_back`
// runs in the handlers, so it must be async-signal-safe.
void handle_end_signals(void (*give_back)());
// Adds `hook` to what runs in a handler just before the process dies there;
// it must be async-signal-safe. At most a few; a hook given twice runs once.
// Only from the main thread, before or between signals.
void on_sudden_end(void (*hook)());
// In a sudden-end hook: the signal the process dies by (its status is
// exit_by_signal of it); 0 elsewhere.
int sudden_end_signal();
// The end signals, for blocking them around a change that a handler must
// see whole; also the mask a handler runs with.
sigset_t end_signal_set();
// The faults, for blocking them around a change that a sudden-end hook must
// see whole (a fault sent from outside then waits until it is done).
sigset_t fault_signal_set();
// The signal that asked the program to end, or 0. Asked at every platform
// call, so a load, not a call.
namespace end_detail {
extern std::atomic<int> pending;
}  // namespace end_detail
inline int pending_end_signal() { return end_detail::pending.load(); }
// Asks for an end as if `sig` had arrived (a closed window uses SIGINT).
// Keeps an end already asked for; never ends the program by itself.
void request_end(int sig);

}  // namespace pc
