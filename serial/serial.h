// The serial port as the programs reach it: single-byte port I/O on the
// UART's registers and the register sequences both programs use. Every
// access is performed exactly once, at once, in program order: reads of the
// line status and receive buffer change the UART's state.
#pragma once

#include <cstdint>

// One access to one I/O address.
std::uint8_t port_in(std::uint16_t port);
void port_out(std::uint16_t port, std::uint8_t value);

// Sets the line itself: 9600 baud, 8 data bits, no parity, 1 stop bit,
// modem control 0x0A (RTS and OUT2), then waits 300 ms.
void init_com(std::int16_t base);
// Writes the modem control register.
void write_mcr(std::int16_t base, std::uint8_t value);
// Reads the line status register once (clears overrun and break).
std::uint8_t read_lsr(std::int16_t base);
// Reads the receive buffer: the last character received, 0-255, without
// looking at the line status.
std::int16_t read_com(std::int16_t BASE_ADDRESS);
