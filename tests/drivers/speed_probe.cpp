// Sets the stand-in PC's COM1 to a speed by the mode command, as a program
// on the PC would, and looks at the port once: what the stand-in PC says on
// stderr about a real device that runs at another speed than asked for.
//   speed_probe BAUD
#include <cstdio>
#include <cstdlib>
#include <string>

#include "screen/console.h"
#include "serial/serial.h"

int main(int argc, char* argv[]) {
    if (argc != 2 || std::atol(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: speed_probe BAUD\n");
        return 2;
    }
    const std::string mode = std::string("mode com1:") + argv[1] + ",n,8,1";
    dos::system(mode.c_str());
    read_lsr(0x3F8);
    delay(300);
    read_lsr(0x3F8);
    return 0;
}
