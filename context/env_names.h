// The exact-match test for the server variables the library keeps.
#pragma once

#include <cstddef>

namespace tavo {

// Returns the library's own copy of the kept name equal to the first len
// bytes of name, or null. Reads at most len bytes, and none when len is
// outside 9..20. REQUIRES: name holds len readable bytes.
const char *kept_env_name(const char *name, size_t len);

}  // namespace tavo
