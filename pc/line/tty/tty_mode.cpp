// termios2 settings for a real tty: any baud rate through BOTHER.
#include "pc/line/tty/tty_mode.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pc {

Result<std::uint32_t> set_tty_mode(int fd, const LineFormat& format) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return fail(std::strerror(errno));

    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC |
                             IXON | IXOFF | IXANY | IMAXBEL);
    tio.c_iflag |= PARMRK | INPCK;
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);

    // CSIZE and CBAUD are fields of several bits, so they are emptied before a value is or-ed in:
    // CS6 on top of a leftover CS7 would read as CS8.
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
    tio.c_cflag |= CLOCAL | CREAD;
    switch (format.data_bits) {
        case 5: tio.c_cflag |= CS5; break;
        case 6: tio.c_cflag |= CS6; break;
        case 7: tio.c_cflag |= CS7; break;
        default: tio.c_cflag |= CS8; break;
    }
    // CMSPAR makes the parity bit constant: 1 (mark) with PARODD, 0 (space) without.
    switch (format.parity) {
        case 'o': tio.c_cflag |= PARENB | PARODD; break;
        case 'e': tio.c_cflag |= PARENB; break;
        case 'm': tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 's': tio.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (format.stop_bits == 2) tio.c_cflag |= CSTOPB;
    // BOTHER makes the kernel take the speed as a plain number from c_ospeed and c_ispeed; the
    // shifted copy says so for input.
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = format.baud;
    tio.c_ospeed = format.baud;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    if (ioctl(fd, TCSETS2, &tio) != 0) return fail(std::strerror(errno));
    struct termios2 now {};
    // The setting has been made by now, so a failed read back is no error: the rate asked for is
    // given instead.
    return ioctl(fd, TCGETS2, &now) == 0 ? now.c_ospeed : format.baud;
}

std::optional<DividedRate> divided_rate(std::uint32_t base, std::uint32_t asked,
                                        std::uint32_t custom) {
    if (base == 0 || asked == 0) return std::nullopt;
    std::uint32_t divisor = custom;
    if (divisor == 0) {
        // Adding half of asked rounds to the nearest divisor, in 64 bits so that the sum cannot
        // overflow. Base 115200 and asked 50000 give 140200 / 50000 = 2, so 57600; asked 1000000
        // gives 0, raised to 1, so 115200.
        const std::uint64_t nearest = (std::uint64_t(base) + asked / 2) / asked;
        divisor = std::uint32_t(std::max<std::uint64_t>(1, nearest));
    }
    return DividedRate{base / divisor, base, divisor};
}

std::optional<DividedRate> port_rate(int fd, std::uint32_t asked) {
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) != 0 || info.baud_base <= 0) return std::nullopt;
    // The speed flags share bits, so the whole masked field is compared: a plain bit test would
    // also match ASYNC_SPD_HI.
    const bool custom = (info.flags & ASYNC_SPD_MASK) == ASYNC_SPD_CUST && asked == 38400 &&
                        info.custom_divisor > 0;
    return divided_rate(std::uint32_t(info.baud_base), asked,
                        custom ? std::uint32_t(info.custom_divisor) : 0);
}

// TCIFLUSH drops input only; output still waiting to be sent stays queued.
Status flush_tty_input(int fd) {
    if (ioctl(fd, TCFLSH, TCIFLUSH) != 0) return fail(std::strerror(errno));
    return {};
}

}  // namespace pc
