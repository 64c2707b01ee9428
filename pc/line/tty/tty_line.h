// A real serial device (or any tty) behind a port.
//
// What it provides: the bytes the device sends, with breaks and framing or
// parity errors as the driver reports them in the stream; the port's speed,
// data bits, parity and stop bits set on the device, at any rate the driver
// accepts; DTR and RTS from the modem control register; characters the
// driver lost (its overrun counts) shown as overruns.
//
// What it lacks: the driver delivers bytes late and in bursts (a USB
// adapter hands over hundreds every few milliseconds), so the line paces
// them out again at the port's rate, each no earlier than it arrived; what a
// program sees at the registers is then what a real 8250 at that rate would
// show. A program that polls for data is not woken for each character: its
// pause gathers four character times' worth (at least 2 ms, up to 4 ms for
// a device followed beyond the port's rate: tty_pacer.h), and what came in
// meanwhile is handed over after it, in its turn, as fast as the program
// takes it. A pseudo-terminal has no modem lines, no break and no speed,
// and driver overrun counts exist only where the driver offers them.
//
// A device that fails (unplugged: the driver hangs it up, or a read fails
// with EIO) is closed within some 10 ms, the loss is handed out once
// through take_problem(), and the line goes silent: no descriptor to wait
// on, no event to come. About every half second (as service() is
// called) the same path is opened again; once it opens, the device gets the
// same raw mode, format and modem lines as before, its return is handed out
// once ("/dev/ttyUSB0 is back; same settings (9600 8N1)"), and bytes flow
// again. A device the program never had (missing or held at start) is
// waited for the same way, and said to be there, or free, once it opens.
// The device's lock file is checked before every open, so a device that
// another program holds is never opened (an open raises its modem lines);
// the lock goes with the device when it is lost, and is taken again when
// it is back. Attempts that fail are not
// reported, but for one that finds the device held by another program (said once).
//
// What the line is said to be (describe) is only what is known: a path not
// opened yet is a "device path" (not there yet, held, not allowed); once
// open, a pseudo-terminal (or its master, /dev/ptmx) is named as one, a tty
// with a device behind it in sysfs is hardware, any other terminal is not
// known to be. The first opening of a path waited for from the start says
// what it is ("/dev/ttyACM0 is there and opened (9600 8N1): tty
// /dev/ttyACM0, hardware").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/base/result.h"
#include "pc/line/line_source.h"
#include "pc/line/tty/serial_devices.h"
#include "pc/line/tty/uucp_lock.h"

namespace pc {

struct TtyOptions {
    SerialRoots roots;  // where serial devices are looked for
    // When it is, for the lines saying that the device went away, is back,
    // or is waited for: e.g. "14:03:22, 12.345 s into the run". Nothing when empty.
    std::function<std::string()> moment;
    // False when a device that is not there is not waited for (PC_WAIT=0):
    // the lines about it say what is wrong, not that it is waited for.
    bool waits = true;
    // Where the device's UUCP lock file goes (tty/uucp_lock.h).
    std::vector<std::string> lock_dirs = default_lock_dirs();
};

// Takes the device's lock file, opens `path` for this program alone
// (device_open.h) and sets it to
// `format`. A device that is not there, that the user may not open yet or
// that another program holds gives a line that waits for it as for one
// unplugged; its first take_problem() says "waiting for PATH: why", with
// the serial devices present unless another program holds it. Fails for a
// path that is no terminal, saying so.
Result<std::unique_ptr<LineSource>> make_tty_line(const std::string& path, const LineFormat& format,
                                                  const TtyOptions& options = {});

}  // namespace pc
