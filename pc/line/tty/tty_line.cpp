// The real tty line, as its port sees it, and its making: the device
// claimed (its lock file, exclusive use), or waited for. Its concerns have
// files of their own (tty_line_parts.h); when the characters go out is the
// pacer's (tty_pacer.h).
#include "pc/line/tty/tty_line.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "pc/line/tty/device_open.h"
#include "pc/line/tty/device_settings.h"
#include "pc/line/tty/serial_devices.h"
#include "pc/line/tty/tty_line_parts.h"
#include "pc/line/tty/tty_mode.h"
#include "pc/text/shown.h"

namespace pc {
namespace tty_parts {

TtyLine::TtyLine(int fd, std::string path, const LineFormat& format, const TtyOptions& options,
                 UucpLock lock, const std::string& waiting, int open_err,
                 const DeviceHolder& holder, const std::string& lock_note)
    : fd_(fd),
      path_(std::move(path)),
      name_(shown_path(path_)),
      moment_(options.moment),
      sys_root_(options.roots.sys),
      waits_(options.waits),
      open_err_(open_err),
      away_holder_(holder),
      lock_dirs_(options.lock_dirs),
      lock_(std::move(lock)),
      lock_noted_(lock_note),
      had_device_(fd >= 0),
      waited_for_(open_err),
      held_noted_(open_err == EBUSY),
      kind_(fd >= 0 ? kind_of(fd, sys_root_) : TtyKind::unknown),
      reached_(fd >= 0 ? entry_of(path_) : std::nullopt) {
    // Given back as it was found (device_settings.h).
    saved_ = save_device_settings(fd_);
    apply_format(format);
    // What the device sent before the program opened the port is not
    // what it would find in a freshly set up UART.
    if (fd_ >= 0) (void)flush_tty_input(fd_);
    if (!waiting.empty()) note(waiting);
}

}  // namespace tty_parts

using tty_parts::Claim;
using tty_parts::claim_device;
using tty_parts::TtyLine;

Result<std::unique_ptr<LineSource>> make_tty_line(const std::string& path, const LineFormat& format,
                                                  const TtyOptions& options) {
    UucpLock lock;
    const Claim claim = claim_device(path, options.lock_dirs, lock);
    const DeviceOpen& opened = claim.opened;
    if (opened.fd >= 0) {
        auto line = std::make_unique<TtyLine>(opened.fd, path, format, options, std::move(lock),
                                              claim.note, 0, DeviceHolder{}, claim.note);
        return std::unique_ptr<LineSource>(std::move(line));
    }
    const std::string reason = open_failure_reason(path, opened.err, claim.holder);
    // A file or another kind of device will not turn into a serial device.
    if (opened.err == ENOTTY) return fail(shown_path(path) + ": " + reason);
    // Missing, not allowed yet, held by another program: waited for as a
    // device that went away, with the list of what is there when it is not
    // the device's holder that keeps it.
    std::string waiting = (options.waits ? "waiting for " : "") + shown_path(path) + ": " + reason;
    if (options.moment) waiting += " (" + options.moment() + ")";
    if (opened.err != EBUSY)
        waiting += "\n" + describe_serial_devices(list_serial_devices(options.roots));
    if (!claim.note.empty()) waiting = claim.note + "; " + waiting;
    return std::unique_ptr<LineSource>(
        std::make_unique<TtyLine>(-1, path, format, options, UucpLock{}, std::move(waiting),
                                  opened.err, claim.holder, claim.note));
}

}  // namespace pc
