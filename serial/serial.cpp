// Port access and the UART register sequences.
#include "serial/serial.h"

#include "pc/machine/machine.h"
#include "screen/console.h"

std::uint8_t port_in(std::uint16_t port) { return pc::Machine::get().port_in(port); }

void port_out(std::uint16_t port, std::uint8_t value) { pc::Machine::get().port_out(port, value); }

void init_com(std::int16_t base) {
    const std::uint16_t b = static_cast<std::uint16_t>(base);
    port_out(b + 3, 0x80);  // open the divisor latch
    port_out(b + 0, 0x0C);  // divisor 12: 9600 baud from the 1.8432 MHz clock
    port_out(b + 1, 0x00);
    port_out(b + 3, 0x03);  // 8 data bits, no parity, 1 stop bit, latch closed
    port_out(b + 4, 0x0A);  // RTS and OUT2 on, DTR and OUT1 off
    delay(300);
}

void write_mcr(std::int16_t base, std::uint8_t value) {
    port_out(static_cast<std::uint16_t>(base) + 4, value);
}

std::uint8_t read_lsr(std::int16_t base) { return port_in(static_cast<std::uint16_t>(base) + 5); }

std::int16_t read_com(std::int16_t BASE_ADDRESS) {
    return port_in(static_cast<std::uint16_t>(BASE_ADDRESS));
}
