// PC_HEALTH, the health tests' setting:
//   off            no tests on any port
//   H              the min-entropy per character claimed, in bits: more than
//                  0, at most 8, up to six decimals ("8", "7.5"); alpha 2^-45
//   H,alpha=2^-N   the same with a false-alarm chance of 2^-N, N from 1 to 64
// Without the setting simulated, tty and replayed lines are tested with H = 8;
// given, it applies to scripted lines too. The bits are tested on their own
// only under H = 8 (pc/health/source_health.h).
#pragma once

#include <string>
#include <string_view>

#include "pc/base/result.h"
#include "pc/health/source_health.h"

namespace pc {

struct HealthSetting {
    bool on = true;
    HealthParameters parameters;
};

// The setting, or why not: "expected off, H or H,alpha=2^-N (...)".
Result<HealthSetting> parse_health_setting(std::string_view text);

// What the operator is told at start about a setting under which a test can
// never fire (a claim so low that a window all of one value is not unlikely
// enough) or the bits go untested (a claim below 8 bits): "PC_HEALTH: ...";
// empty when every test can fire.
std::string health_setting_note(const HealthSetting& setting);

}  // namespace pc
