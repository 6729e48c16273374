// The anchored match of a stored compiled pattern (see anchored_match.h).

#include "engine/anchored_match.h"

#include <pcre.h>

#include "util/pcre_image.h"

namespace tavo {

bool anchored_pcre_match(const void *code, const void *extra, const char *value, int length) {
  int offsets[kPcreOffsetsSize];  // only the result code is read
  return pcre_matched(pcre_exec(static_cast<const pcre *>(code), static_cast<const pcre_extra *>(extra), value,
                                length, 0, PCRE_ANCHORED | PCRE_NO_START_OPTIMIZE, offsets, kPcreOffsetsSize));
}

bool stored_regex_matches(const stored_regex &re, const char *value, int length) {
  if (re.size <= 0 || value == nullptr) return false;
  return anchored_pcre_match(re.code, re.extra, value, length);
}

}  // namespace tavo
