// The hooked-function parameter check: which PHP functions are hooked (with
// their 3-byte function information), and the quick check of a call's
// parameter values against the stored RCE patterns and the map of
// blacklisted domains. All three operations are exported (tavo.h); this
// header names the information layout for the library's own users.
#pragma once

#include <cstddef>

#include "tavo.h"

namespace tavo {

// Bytes of function information copied out per hooked function: letter, a
// byte passed through, the check flags as '0' + flags.
inline constexpr size_t kFunctionInfoSize = 3;

// tavo_param_check flags.
inline constexpr int kParamCheckRce = 4;
inline constexpr int kParamCheckDomain = 2;

}  // namespace tavo
