// Lexical path normalisation and the two path builders on top of it.
#pragma once

#include "tavo.h"

namespace tavo {

// Size of every path work area: 4095 characters and the terminator.
inline constexpr size_t kPathMax = 4096;

}  // namespace tavo

// Normalises input into out (kPathMax bytes): runs of "/" become one, "/./"
// and "/../" are folded lexically, a trailing "/" is dropped. Never touches
// the file system. Returns out, or null when the result would need more than
// 4095 characters (out then holds a partial result).
// Internal: not exported (declared here, not in tavo.h).
char *tavo_resolve_path(const char *input, char *out);

namespace tavo {

// strlen(path) when tavo_resolve_path would give path back unchanged (no
// "//", "/./" or "/../" in it and no trailing "/" after a first character),
// else SIZE_MAX; reads path once and writes nothing, so a caller can leave
// a path that is already in normal form where it is.
size_t normal_path_length(const char *path);

}  // namespace tavo
