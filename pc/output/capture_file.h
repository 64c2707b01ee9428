// PC_CAPTURE: every byte the first port opened delivers, raw, in order. An
// experiment's data, so an existing file is never written over (made with
// O_EXCL). The bytes are written out at least once a second while the line
// runs, so that a crash loses no more than that: after 256 bytes once a
// second has passed, and by the care of the lines while the program waits.
// A write or close that fails is said, with the file named incomplete.
// A process that dies in a signal handler (a fault, a second Ctrl-C) writes
// out what it holds there, with write(2) alone (pc/end/end_signals.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/base/result.h"
#include "pc/clock/clock.h"
#include "pc/output/output_file.h"
#include "pc/port/port_observer.h"

namespace pc {

class ProgramEnd;
class StartOutputs;

// One of the observers of the port it records (pc/port/port_observer.h).
class CaptureFile final : public OutputFile, public PortObserver {
public:
    // Makes `path` anew, among the outputs opened at start; the message
    // (naming the setting) when it cannot be, an existing file included.
    static Result<std::unique_ptr<CaptureFile>> create(const std::string& path, ProgramEnd& end,
                                                       StartOutputs& outputs);
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // A byte the line delivered, at machine time `now`.
    void add(std::uint8_t byte, Nanos now);
    // Every character but a break is a byte of the capture.
    void applied(const LineEvent& e, Nanos at) override {
        if (e.kind != LineEventKind::brk) add(e.value, at);
    }
    // Writes out what waits when the last write is more than a second ago.
    void flush_if_due(Nanos now);
    // At exit: everything written out and the file closed.
    void close();

private:
    CaptureFile(std::string path, int fd, ProgramEnd& end);
    void flush(Nanos now);
    // From a signal handler, as the process dies: what is held, written out.
    static void write_out_as_the_process_dies();

    // The bytes not yet written, in a block that never moves, so that a
    // signal handler can write them out whatever it interrupted.
    std::unique_ptr<std::uint8_t[]> held_;
    std::atomic<std::size_t> count_{0};
    Nanos flushed_ = 0;
};

}  // namespace pc
