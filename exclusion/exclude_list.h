// The exclusion list runtime: the loaded compiled pattern and the switch.
#pragma once

#include "tavo.h"

namespace tavo {

// The loaded compiled pattern, or null when none is loaded.
const void *loaded_exclude_pattern();

// True when the check is switched on (option non-zero).
bool exclude_check_enabled();

}  // namespace tavo

// 1 when the check is on, a pattern is loaded and a parameter value of the
// current call (at most the first 10), resolved as a path against the
// current script's directory, matches the pattern; else 0. A value that
// does not resolve is matched as stored.
// Internal: not exported (declared here, not in tavo.h).
int tavo_check_exclude_list(void);
