// Rules whitelist files: which rule ids must not fire for which script.
//
// A whitelist file is read whole into one process-wide buffer; its id lists
// are sorted in place into descending order and a map from script name to
// the entry inside the buffer is built. Entries are pointers into the
// buffer, so every map built from a file is valid only while the buffer
// holds that file.
#pragma once

#include "tavo.h"

namespace tavo {

// Size of the static whitelist buffer.
inline constexpr int kWhitelistStaticCapacity = 100000;

// Format versions read.
inline constexpr uint32_t kWhitelistV3 = 3;
inline constexpr uint32_t kWhitelistV4 = 4;

// Fixed record of version 3: reserved (4), key (4096), 32 ids (128).
inline constexpr size_t kWhitelistV3KeySize = 4096;
inline constexpr size_t kWhitelistV3Ids = 32;
inline constexpr size_t kWhitelistV3RecordSize = 4 + kWhitelistV3KeySize + 4 * kWhitelistV3Ids;
static_assert(kWhitelistV3RecordSize == 4228);

// Format version of the whitelist file read last.
uint32_t whitelist_api_version();

// The entry that applies to every script, or null.
const void *global_whitelist();

// True when entry (a map value: the v3 ids, or the v4 count byte) whitelists
// rule_id under the current format version; a v4 entry with count 0 does
// not apply. When all is set, an entry that whitelists every rule counts.
bool entry_whitelists(const void *entry, uint32_t rule_id);

// True when the global entry whitelists rule_id (never "all rules").
bool global_whitelists(uint32_t rule_id);

// qsort comparator: descending order of unsigned 32-bit ids, which may lie
// at any address.
// Internal: not exported (declared here, not in tavo.h).
int tavo_wl_item_comp(const void *a, const void *b);

}  // namespace tavo
