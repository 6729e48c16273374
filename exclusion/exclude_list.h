// The exclusion list runtime: the loaded compiled pattern, the switch, and
// the current database path that the rule database loaders record.
#pragma once

#include "tavo.h"

namespace tavo {

// A PCRE 8 compiled image begins with its magic number in the byte order of
// the machine that compiled it; its character-table pointer sits at offset
// 48 and is null for the built-in tables.
inline constexpr uint32_t kPcreMagicHost = 0x50435245;
inline constexpr size_t kPcreTablesOffset = 48;

// Size of the current database path buffer (4095 characters and a NUL).
inline constexpr size_t kDbPathSize = 4096;

// The current database path buffer, written by the rule database loaders.
char *current_db_path();

// The loaded compiled pattern, or null when none is loaded.
const void *loaded_exclude_pattern();

// True when the check is switched on (option non-zero).
bool exclude_check_enabled();

// Returns true when image (size bytes, as read from the compiled pattern
// file) is a whole PCRE 8 saved-pattern image that is safe to hand to
// pcre_exec: its magic number and its recorded size agree with the length,
// its opcodes start where pcre_compile puts them (right after the header's
// name table) and it carries no table pointer. The opcodes themselves are
// trusted: PCRE offers no way to validate them.
bool is_whole_pattern_image(const void *image, size_t size);

}  // namespace tavo

// 1 when the check is on, a pattern is loaded and a parameter value of the
// current call (at most the first 10), resolved as a path against the
// current script's directory, matches the pattern; else 0. A value that
// does not resolve is matched as stored.
int tavo_check_exclude_list(void);
