// The current database path: the file the loaded global copy came from,
// recorded by its two loaders (the rules dump and the pattern database) and
// read by the caller through tavo_get_current_db_path.
#pragma once

#include <cstddef>

namespace tavo {

// Size of the buffer (4095 characters and a NUL).
inline constexpr size_t kDbPathSize = 4096;

// The buffer itself: "" until a loader records a path, which it copies in
// cut to kDbPathSize - 1 bytes and terminated.
char *current_db_path();

}  // namespace tavo
