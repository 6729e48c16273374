// The anchored match of a stored compiled pattern: how every rule test that
// confirms a value runs PCRE. The pattern must match at the value's first
// byte; start-of-match optimisation is off, so a pattern image never
// decides from its own start hints what it may skip.
#pragma once

#include "ruledb/records.h"
#include "util/pcre_image.h"

namespace tavo {

// True when the compiled PCRE image code (with its study data extra, or
// null) matches length bytes at value anchored at the first byte, however
// many groups the pattern captures.
// REQUIRES: code is a whole compiled image in host byte order. Allocates
// nothing: the offsets vector lives on the stack.
bool anchored_pcre_match(const void *code, const void *extra, const char *value, int length);

// The anchored match of a stored pattern slot: false when the slot holds
// no compiled pattern (size not above 0) or value is null.
bool stored_regex_matches(const stored_regex &re, const char *value, int length);

}  // namespace tavo
