// Internal view of the malware directory setting, for the engine's rules
// (which test the setting before asking for a mark) and for tests.
#pragma once

#include <cstddef>

#include "tavo.h"

namespace tavo {

// Characters of a path hash name: the SHA-256 digest in lowercase hex.
inline constexpr size_t kPathHashLen = 64;

// The caller's own pointer to the malware directory path, or null when unset.
const char *malware_directory_setting();

// The open malware directory descriptor, or -1 when there is none.
int malware_directory_fd();

// Checks, with one fstat, whether the malware directory changed since its
// names were read, and reads them again if so: a mark added while the
// previous request ran takes effect for this one. Called at request start.
void file_marks_request_start();

// Closes the descriptor and clears the setting. For tests; the library
// itself never calls it.
void file_marks_reset_state();

}  // namespace tavo
