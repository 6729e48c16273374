// Target and false-positive detection: tests that let a rule match be
// discarded because of where it happens. Target sets and false-positive
// maps store path endings; every lookup is the reverse-ordered set's suffix
// search, so a stored ending matches every path that ends with it.
// Internal to the library.
#pragma once

#include "ruledb/records.h"
#include "tavo.h"

namespace tavo {

// Key of the false-positive list that applies to scripts without a list of
// their own, when the caller asks for it.
inline constexpr char kFpWildcardKey[] = "***";
inline constexpr uint32_t kFpWildcardKeyLen = 3;

}  // namespace tavo

// Returns 1 when path, resolved against the current script's directory to
// its canonical real path (or taken as given when that fails), or the
// directory that holds it, is found in set; 0 otherwise, and for a null
// path or set. File-system access: one realpath. Allocates nothing.
// Internal: not exported (declared here, not in tavo.h).
int tavo_target_detection_by_map_reverse(const char *path, const rev_ordered_set *set);

// Returns 1 when some parameter value of the current call (the first ten
// slots, values longer than 4 bytes) is found by the test above in the
// global target set; 0 when none is, or no rules dump is loaded.
// Internal: not exported (declared here, not in tavo.h).
int tavo_target_fpa_postivie_detection_by_map_reverse(void);

// Returns 1 when value is a false positive for the current script in map:
// the script's own list (found by suffix) has an empty-value entry (source
// beginning with "A") and value's first byte is 0, or one of its pattern
// entries matches value anchored. A script without a list of its own uses
// the "***" list's pattern entries when wildcard is not 0. Else 0. A null
// value never matches; a value of length 0 (or less) is empty. REQUIRES:
// map valid; value, when not null, holds length readable bytes.
// Internal: not exported (declared here, not in tavo.h).
int tavo_check_fp_inner(const char *value, int length, int wildcard, const target_map *map);
