// Compiling the combined exclusion pattern and storing its image.
//
// The compiled pattern file holds exactly the bytes pcre_compile returned,
// PCRE_INFO_SIZE of them: PCRE 8's saved-pattern image in host byte order,
// compiled with the built-in character tables so it holds no pointer. The
// runtime loads it in place without compiling.
#pragma once

#include "tavo.h"

namespace tavo {

// PCRE options of the test match (and of the runtime check).
inline constexpr int kExcludeMatchOptions = 0x04000000;          // PCRE_NO_START_OPTIMIZE
inline constexpr int kExcludeAnchoredMatchOptions = 0x04000010;  // ... | PCRE_ANCHORED

}  // namespace tavo
