// Internal pieces of the debug log writer, exposed for tests.
#pragma once

#include <cstdio>

#include "tavo.h"

namespace tavo {

// Size of the file name buffer (4095 characters and the terminator).
inline constexpr size_t kDebugLogNameSize = 4096;
// Size of the message buffer (15999 characters and the terminator).
inline constexpr size_t kDebugLogMessageSize = 16000;

// Writes one piece of kind kind for message msg to out: kinds 1 and 2 carry
// the stamp "[seconds.milliseconds] " (milliseconds = usec / 1000, without
// leading zeros), kind 1 and every kind other than 0 and 2 end with "\n".
// REQUIRES: out and msg are valid.
void write_debug_piece(FILE *out, int kind, long long sec, long long usec, const char *msg);

}  // namespace tavo
