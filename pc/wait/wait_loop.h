// How the stand-in PC waits: delay(), getch() and a line status read that
// finds no data all wait through wait_until(), which sleeps in ppoll() on the
// keyboard, the window's wake-up and the lines' descriptors, so that a
// waiting program uses no CPU, keys are taken at once, and a tty's bytes are
// stamped with their true arrival time. On a virtual clock a wait jumps
// straight to the next thing that can happen.
//
// Before each sleep the loop asks every open port one question
// (SerialPort::ask, pc/port/serial_port.h): what to sleep on, until when,
// and whether a character coming in ends the wait. The lines' clocks
// (pc/port/line_clock.h) forgive the host's stalls: a pause for data that
// wakes up late is forgiven its lateness (idle_wait), a wait on purpose is
// the program's own time.
//
// The sleep itself is a parameter, so that tests can drive the loop on a
// clock they set, with wake-ups as late as they like.
#pragma once

#include <poll.h>
#include <time.h>

#include <functional>
#include <memory>
#include <span>

#include "pc/clock/clock.h"
#include "pc/console/key_queue.h"
#include "pc/console/keyboard_source.h"
#include "pc/end/program_end.h"
#include "pc/port/serial_port.h"
#include "pc/trace/trace.h"

namespace pc {

// What ends a wait besides its deadline.
struct WaitEnds {
    bool key = false;   // a key waiting in the queue
    bool data = false;  // a character due: the program polls for one and looks again at once
    // With data: the port polled gathers (SerialPort::gathers_for); neither
    // a character coming in nor one coming due ends the wait.
    bool gather = false;
};

class WaitLoop {
public:
    // ppoll(2)'s arguments, without the signal mask.
    using Sleep = std::function<int(pollfd* fds, nfds_t n, const timespec* timeout)>;

    // `ports`: the machine's ports, COM1 first, empty while one is not open
    // (Ports::all).
    WaitLoop(Clock& clock, std::span<const std::unique_ptr<SerialPort>, 2> ports,
             KeyboardSource& keyboard, KeyQueue& keys, Trace& trace, ProgramEnd& end,
             Sleep sleep = {});
    ~WaitLoop();
    WaitLoop(const WaitLoop&) = delete;
    WaitLoop& operator=(const WaitLoop&) = delete;

    // Waits until `deadline`, or until what `ends` names happens.
    void wait_until(Nanos deadline, WaitEnds ends);
    // A wait on purpose (delay) that ends at `deadline` itself: it sleeps
    // until kSpunPart before it, then reads the clock until the deadline
    // has come, as a busy wait would end, since a sleep wakes tens of
    // microseconds late (0.3 % of a 10 ms pause), and more on a busy host.
    // A wake-up later than kSpunPart ends it at once.
    void pause_until(Nanos deadline);
    static constexpr Nanos kSpunPart = 200 * kMicro;
    // A line status read on `port` found no data: pause until the next
    // character is due, a key is waiting, or a millisecond has passed; on a
    // line that gathers, at least as long as it gathers for.
    void idle_wait(SerialPort& port);
    // Waits until `ready` says so, asked again every tenth of a second with
    // the lines looked after in between (a device waited for is looked for
    // again), or until an end comes; keys typed meanwhile wait for the
    // program. In real time whatever the clock: what is waited for comes
    // from outside.
    void until_ready(const std::function<bool()>& ready);

    // Ends the program when an end is due (pc/end/program_end.h).
    void check_end() { end_.check(keyboard_.break_time()); }
    // Ends a sleep at once from any thread (the window's close).
    void wake();
    // What else is looked after each time the lines are, while the program
    // waits (the operator's report of the ports, the capture's writes).
    void also_look_after(std::function<void()> care) { care_ = std::move(care); }

private:
    Nanos now() const { return clock_.now(); }
    void look_after(bool apply_completed);

    Clock& clock_;
    std::span<const std::unique_ptr<SerialPort>, 2> ports_;
    KeyboardSource& keyboard_;
    KeyQueue& keys_;
    Trace& trace_;
    ProgramEnd& end_;
    Sleep sleep_;
    std::function<void()> care_;
    int wake_fd_ = -1;
    Nanos next_line_wake_ = 0;  // a wait on purpose next wakes for a tty's input
};

}  // namespace pc
