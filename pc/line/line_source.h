// What feeds a serial port: a line back end delivers received characters,
// breaks and errors, each stamped with the time its last bit arrives. The
// UART model (pc/port/uart8250.h) owns the registers and asks the line for everything
// that has completed up to "now"; a back end never touches registers.
//
// Back ends: simulated random source (sim_line), real tty (tty_line),
// recorded file (file_line), scripted line for tests (script_line), and a
// silent line. make_line() in line_factory.h picks one from a port setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pc/clock/clock.h"

namespace pc {

// A line's speed and character format, as the UART's divisor latch and line
// control register (or the mode command) set them.
struct LineFormat {
    std::uint32_t baud = 9600;
    int data_bits = 8;  // 5..8
    char parity = 'n';  // n, e, o, m, s
    int stop_bits = 1;  // 1 or 2 (2 stands for 1.5 with 5 data bits)

    // Bits on the wire for one character: start + data + parity + stop.
    int bits_per_char() const { return 1 + data_bits + (parity == 'n' ? 0 : 1) + stop_bits; }
    // Time one character takes at this rate (about 1.04 ms for 9600 8N1).
    Nanos char_time() const { return Nanos(bits_per_char()) * kSecond / Nanos(baud ? baud : 1); }
    // "9600 8N1", "110 7E2", "300 5N1.5"
    std::string describe() const;
    bool operator==(const LineFormat&) const = default;
};

// A port running at `runs` while `asked` was wanted is off by more than 2 %:
// worth telling, since a character sent then no longer ends where the
// receiver looks for its stop bit.
inline bool rate_differs(std::uint32_t asked, std::uint32_t runs) {
    const std::uint64_t off = asked > runs ? asked - runs : runs - asked;
    return off * 50 > asked;
}

enum class LineEventKind : std::uint8_t {
    byte,           // a character was received
    brk,            // a break: the line held at space for longer than a character
    framing_error,  // a character with a bad stop bit (value as received)
    parity_error,   // a character with a bad parity bit (value as received)
};

struct LineEvent {
    Nanos at = 0;  // when the character's last bit arrived
    LineEventKind kind = LineEventKind::byte;
    std::uint8_t value = 0;
    // Characters were lost before this one in a buffer the line does not
    // show (a tty driver's count went up): the UART reports an overrun.
    bool lost_before = false;
};

// A device that a line waits for, and why it is away, as the operator is
// told (outside text shown escaped): "/dev/ttyACM0" and
// "no such device", "in use by process 1234 (kelvor)", "device lost (...)".
struct DeviceAway {
    std::string path;
    std::string why;
    // In a few words: "missing" (lost too), "held by another program",
    // "not allowed to this user".
    std::string state;
};

// A line fed by a device outside the machine (a tty): its characters come
// in on a descriptor (LineSource::wait_fd) in the device's own time, and
// the line paces them out. What a wait must know of that pacing:
class DeviceFeed {
public:
    // From when (line time) the line takes in what wait_fd has ready: before
    // then a wake for it would find the input left where it is. The lowest
    // time for "at once".
    virtual Nanos takes_input_from() const = 0;

    // How long a status read that finds no data pauses at least, gathering
    // what comes in meanwhile without a wake-up for it (wait_fd is not
    // waited on); 0: the pause ends when a character is due, or comes in.
    virtual Nanos gathers_for() const = 0;

    // The time the line has spent so far on its own work (asking the driver,
    // reading and decoding what it held), a running total that stays where
    // it is for the line's life. It is the stand-in PC's, not the program's:
    // the line's clock forgives it (line_clock.h).
    virtual const Nanos* work_time() const = 0;

protected:
    ~DeviceFeed() = default;
};

// What a tty driver counted itself while the line had the device: the
// characters it lost (its overruns, of the UART and of its own buffer) and
// the breaks it saw.
struct DriverCounts {
    std::uint64_t overruns = 0;
    std::uint64_t breaks = 0;
};

class LineSource {
public:
    virtual ~LineSource() = default;

    // One line for the operator: what backs the port. Says plainly when the
    // source is simulated, e.g. "simulated random source (seed 42), not hardware".
    virtual std::string describe() const = 0;
    virtual bool is_simulated() const = 0;

    // The next event that has completed at or before `now`, oldest first;
    // nothing when none has. Events come in time order and each comes once.
    // No I/O: what a device sent is taken in by service().
    virtual std::optional<LineEvent> poll(Nanos now) = 0;

    // The earliest time at which the next event will complete, as far as the
    // back end knows: kNever when none will come (end of a replay, a silent
    // line) or when it cannot know (a tty with nothing pending; see wait_fd).
    virtual Nanos next_event_time() const = 0;

    // The line time before which neither service nor poll has anything to
    // do (no event completes, no background work falls due), as the line
    // stands after the last call: the port asks the line again only from
    // then on, so that a polling program's access that finds nothing due
    // costs a compare. Any other call on the line may change it. kLongAgo,
    // the default: every look may find something.
    virtual Nanos quiet_until() const { return kLongAgo; }

    // A descriptor that becomes readable when new input may be pending, for
    // back ends fed from outside (tty); -1 for the others.
    virtual int wait_fd() const { return -1; }

    // True when no event can ever come again, so a virtual-time run that
    // waits on this line alone can never go on.
    virtual bool finished() const = 0;

    // The port was set to a new speed and format. Sources that follow the
    // port's rate pace their characters by it; a tty sets its own speed.
    virtual void set_format(const LineFormat& format) = 0;

    // The time one character takes on the line as it runs now (the port's
    // rate, or a rate of the line's own); kNever for a line that sends nothing.
    virtual Nanos char_time() const { return kNever; }

    // The modem control register changed (bit 0 DTR, bit 1 RTS). Only a tty
    // with modem lines does anything with it.
    virtual void set_modem_control(std::uint8_t) {}

    // Takes in what the line's device sent by the line time given: a tty
    // reads what its driver holds (when that is worth a system call), so
    // that arrival times stay true, and looks for a lost device again. The
    // port calls it at each of the program's looks and while the program
    // waits, before it asks for events: the one place a device is read.
    virtual void service(Nanos) {}

    // The machine's clock, given by the port that carries the line: a line
    // fed by a device judges the device's rate on it, since the line's own
    // time runs ahead of it while a backlog is handed over as fast as the
    // program takes it, and stands still through a forgiven stall. Without
    // one, the line's time is the machine's.
    virtual void set_machine_clock(const Clock&) {}

    // The pacing of a line fed by a device outside the machine, which a
    // wait must know (DeviceFeed, above); nothing for a line of our own.
    virtual const DeviceFeed* device_feed() const { return nullptr; }

    // While the line's device is away (missing, held by another program,
    // not allowed yet, lost): which it is and why; nothing while the device
    // is there, and for lines of our own.
    virtual std::optional<DeviceAway> device_away() const { return std::nullopt; }
    // The times the line's device went away while it was open (lost, not
    // missing from the start); 0 for lines of our own.
    virtual std::uint64_t times_lost() const { return 0; }
    // The driver's own counts, read now; nothing where the driver keeps
    // none (a pseudo-terminal) and for a line of our own.
    virtual std::optional<DriverCounts> driver_counts() { return std::nullopt; }

    // A problem met since the last call (a device gone, a speed the driver
    // refused), for one line on stderr; empty when there is none. Each
    // problem is handed out once.
    virtual std::string take_problem() { return {}; }
};

}  // namespace pc
