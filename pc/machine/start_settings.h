// Before the machine is built: --help, --version and --list answered (the
// program ends with the answer), then the settings read and checked, the
// files they name together (a malformed one ends the program with
// kExitBadSetting).
#pragma once

#include "pc/settings/settings.h"

namespace pc {

Settings start_settings();

}  // namespace pc
