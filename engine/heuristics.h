// Small tests the rule engines build on: the mail and socket heuristic, the
// parameter and script matchers, and the domain cut of a URL-like value.
// Internal to the library; the names are the engine's own.
#pragma once

#include <cstddef>

#include "tavo.h"

namespace tavo {

// Size of the destination of tavo_extract_domain_name.
inline constexpr size_t kDomainBufferSize = 256;

}  // namespace tavo

// Writes the host part of value (a terminated string; null reads as empty)
// to dst: the text after the first "://" (or all of value), without a
// leading "www.", up to the first ":" or "/", at most 255 bytes, terminated.
// Values of at most 3 bytes, and hosts of at most 3 bytes after "://", are
// copied whole with strncpy semantics over 255 bytes.
// REQUIRES: dst holds kDomainBufferSize bytes and its last byte is 0.
void tavo_extract_domain_name(const char *value, char *dst);
