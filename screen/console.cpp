// Console, keyboard, clock and command services, carried to the stand-in PC.
#include "screen/console.h"

#include "pc/machine/machine.h"

namespace {
// The machine is built before main runs, so that a malformed setting is
// reported before the program touches anything.
[[maybe_unused]] const bool machine_ready = (pc::Machine::get(), true);
}  // namespace

void clrscr() { pc::Machine::get().clear_screen(); }
void window(int left, int top, int right, int bottom) {
    pc::Machine::get().text_window(left, top, right, bottom);
}
void normvideo() { pc::Machine::get().normal_video(); }
int getch() { return pc::Machine::get().getch(); }
int kbhit() { return pc::Machine::get().kbhit() ? 1 : 0; }
void delay(std::uint16_t ms) { pc::Machine::get().delay(ms); }

namespace dos {

int system(const char* command) {
    pc::Machine::get().run_command(command);
    return 0;
}

}  // namespace dos
