// Entering and leaving the 640 x 480, 16-colour graphics screen.
#pragma once

// Detects the adapter, asks for mode 2 (640 x 480, 16 colours), registers
// the linked-in VGA driver and enters graphics. The outcome is not checked:
// when graphics cannot be entered, the first drawing call ends the program.
void initgraphic();

// Back to a cleared 80 x 25 text screen with the normal attribute.
void leavegraphic();
