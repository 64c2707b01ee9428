// termios2 settings for a real tty: any baud rate through BOTHER.
#include "pc/line/tty/tty_mode.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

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

    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
    tio.c_cflag |= CLOCAL | CREAD;
    switch (format.data_bits) {
        case 5: tio.c_cflag |= CS5; break;
        case 6: tio.c_cflag |= CS6; break;
        case 7: tio.c_cflag |= CS7; break;
        default: tio.c_cflag |= CS8; break;
    }
    switch (format.parity) {
        case 'o': tio.c_cflag |= PARENB | PARODD; break;
        case 'e': tio.c_cflag |= PARENB; break;
        case 'm': tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 's': tio.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (format.stop_bits == 2) tio.c_cflag |= CSTOPB;
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = format.baud;
    tio.c_ospeed = format.baud;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;

    if (ioctl(fd, TCSETS2, &tio) != 0) return fail(std::strerror(errno));
    struct termios2 now {};
    return ioctl(fd, TCGETS2, &now) == 0 ? now.c_ospeed : format.baud;
}

Status flush_tty_input(int fd) {
    if (ioctl(fd, TCFLSH, TCIFLUSH) != 0) return fail(std::strerror(errno));
    return {};
}

}  // namespace pc
