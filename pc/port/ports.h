// The machine's two serial ports in the I/O space, COM1 and COM2: a plain
// router from an address to the port whose eight registers it is among,
// which it opens on first use with the opener the machine's assembly gives
// it (the line the settings name, the port's observers). It neither waits
// nor reports: a status read that finds no data is the port's to say
// (SerialPort::read) and the machine's to wait for.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "pc/clock/clock.h"
#include "pc/port/serial_port.h"
#include "pc/port/uart8250.h"

namespace pc {

// Where the ports sit in the I/O space: COM1's eight registers from 0x3F8,
// COM2's from 0x2F8.
constexpr std::array<std::uint16_t, 2> kComBase = {0x3F8, 0x2F8};

class Ports {
public:
    // Makes the port `com` (0 for COM1) when it is first used.
    using Opener = std::function<std::unique_ptr<SerialPort>(int com)>;
    explicit Ports(Opener open) : open_(std::move(open)) {}

    // 0 for COM1, 1 for COM2, -1 for any other address.
    static int com_of(std::uint16_t address) {
        for (int com = 0; com < 2; ++com)
            if ((address & ~unsigned(Uart8250::kRegisters - 1)) == kComBase[com]) return com;
        return -1;
    }

    // Where an access of `address` goes: the port (opened now if it is not
    // yet), its number and the register's offset; no port for an address
    // outside both (reads give 0xFF, writes are dropped).
    struct Route {
        SerialPort* port = nullptr;
        int com = -1;
        int reg = 0;
    };
    Route route(std::uint16_t address) {
        const int com = com_of(address);
        if (com < 0) return {};
        return {&open(com), com, address & (Uart8250::kRegisters - 1)};
    }

    // The port, opened now if it is not yet.
    SerialPort& open(int com) {
        if (!port_[com]) [[unlikely]]
            make(com);
        return *port_[com];
    }
    // The port; nullptr while it is not open.
    SerialPort* port(int com) { return port_[com].get(); }
    // Both places, COM1 first, empty while a port is not open: what the
    // wait loop asks before it sleeps.
    std::span<const std::unique_ptr<SerialPort>, 2> all() const { return port_; }

    // The program waits on purpose (delay, getch): the wait counts in full;
    // once it has ended, the program's time is its own again.
    void waits_on_purpose() {
        for (const auto& p : port_) {
            if (!p) continue;
            p->waits_on_purpose();
            p->stops_reading();
        }
    }
    void wait_ended() {
        for (const auto& p : port_)
            if (p) p->wait_ended();
    }
    // The program stops reading the ports (SerialPort::stops_reading)
    // without waiting: a getch that has its key at once.
    void stop_reading() {
        for (const auto& p : port_)
            if (p) p->stops_reading();
    }
    // The stand-in PC held the processor for `span` of its own work (opening
    // the window): forgiven on every port, as a stall of the host is.
    void platform_took(Nanos span) {
        for (const auto& p : port_)
            if (p) p->platform_took(span);
    }

private:
    // Out of the way of every access's routing.
    [[gnu::noinline]] void make(int com) { port_[com] = open_(com); }

    Opener open_;
    std::array<std::unique_ptr<SerialPort>, 2> port_;
};

}  // namespace pc
