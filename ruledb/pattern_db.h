// The pattern database in use: a ".rules.v2" file mapped read-only, with one
// Hyperscan scratch that fits every database the file lists.
//
// While `mapping` is not null, the whole file is readable there, its magic
// and version are right, its database list and every database on it lie
// inside the mapping and pass Hyperscan's size and checksum tests, and
// every database the header or a function entry reachable from it names is
// on that list. Records are reached through the checked helpers of
// ruledb/offsets.h, or through `index`, built from them at set-up (empty
// when its allocation failed; see ruledb/pattern_index.h).
#pragma once

#include <hs/hs.h>

#include "ruledb/offsets.h"
#include "ruledb/pattern_index.h"
#include "tavo.h"

namespace tavo {

struct pattern_db_state {
  const char *versioned_path;
  const char *plain_path;
  unsigned char *mapping;  // null when no pattern database is in use
  uint64_t length;
  int fd;
  hs_scratch_t *scratch;  // may be null while a mapping exists
  int database_version;   // 1 while the pattern database is the active one
  pattern_index index;    // of the mapping; empty when there is none
  // Number of this mapping, 0 when there is none: every successful set-up
  // takes the next number of the process, so no two mappings (even at the
  // same address) share one. What is remembered of a mapping carries it.
  uint64_t load;
};

extern pattern_db_state g_pd;

// The mapping as a view for the offset helpers (base null when none).
inline pd_view pattern_db_view() { return pd_view{g_pd.mapping, g_pd.length}; }

// True when the Hyperscan database at db (size bytes, inside the mapping)
// carries a bytecode checksum that matches its bytecode.
bool hs_database_intact(const hs_database_t *db, uint64_t size);

}  // namespace tavo
