// A device's terminal settings as the port found them, given back on the way
// out, so that the next program (or a `cat` of the device) finds it as it was:
// not raw, not at a speed of our own, not with reads that never wait.
//
// The settings are saved when the device is opened (and again when a device
// that went away is opened anew) and given back when the port closes it and
// on every way out of the program: its clean end and a signal that ends it in
// a handler. Giving back is async-signal-safe (an ioctl alone) and happens
// once per saving.
#pragma once

namespace pc {

// Saves the settings of the tty `fd`; the slot to give them back from, or -1
// when they cannot be read or every slot is taken (the two ports need two).
int save_device_settings(int fd);
// Gives the settings of `slot` back to its device (before it is closed),
// open to other programs again (exclusive use cleared), and frees the slot;
// nothing for -1 or a slot given back already.
void give_back_device_settings(int slot);
// Every device's settings given back; async-signal-safe.
void give_back_all_device_settings();

}  // namespace pc
