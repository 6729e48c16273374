// Rules whitelist files: which rule ids must not fire for which script.
//
// A whitelist file is read whole into one process-wide buffer; its id lists
// are sorted in place into descending order and a map from script name to
// the entry inside the buffer is built. Entries are pointers into the
// buffer, so every map built from a file is valid only while the buffer
// holds that file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavo.h"

namespace tavo {

// Size of the static whitelist buffer.
inline constexpr int kWhitelistStaticCapacity = 100000;

// Format versions read.
inline constexpr uint32_t kWhitelistV3 = 3;
inline constexpr uint32_t kWhitelistV4 = 4;

// Both versions begin with the u32 version; the records follow it. All
// numbers are little endian.
inline constexpr size_t kWhitelistVersionSize = 4;

// Version 3: fixed records.
//   OFFSET | SIZE | FIELD    | MEANING
//        0 |    4 | reserved | not read
//        4 | 4096 | key      | script name, zero-padded; "" = every script
//     4100 |  128 | ids      | 32 u32 rule ids, 0 = unused
// Records lie at 4-byte steps from the file's start but are read by
// offset (the buffer they sit in need not be aligned for the struct).
inline constexpr size_t kWhitelistV3KeySize = 4096;
inline constexpr size_t kWhitelistV3Ids = 32;
struct whitelist_v3_record {
  uint32_t reserved;
  char key[kWhitelistV3KeySize];
  uint32_t ids[kWhitelistV3Ids];
};
static_assert(offsetof(whitelist_v3_record, reserved) == 0);
static_assert(offsetof(whitelist_v3_record, key) == 4);
static_assert(offsetof(whitelist_v3_record, ids) == 4 + kWhitelistV3KeySize);
static_assert(sizeof(whitelist_v3_record) == 4 + kWhitelistV3KeySize + 4 * kWhitelistV3Ids);
inline constexpr size_t kWhitelistV3KeyOffset = offsetof(whitelist_v3_record, key);
inline constexpr size_t kWhitelistV3IdsOffset = offsetof(whitelist_v3_record, ids);
inline constexpr size_t kWhitelistV3RecordSize = sizeof(whitelist_v3_record);
static_assert(kWhitelistV3RecordSize == 4228);

// Version 4: variable records, nothing aligned.
//   OFFSET | SIZE | FIELD      | MEANING
//        0 |    2 | key_length | L, key bytes including the terminator
//        2 |    L | key        | script name, terminated by its last byte
//      2+L |    1 | count      | n
//      3+L |   4n | ids        | n u32 rule ids
inline constexpr size_t kWhitelistV4KeyLengthSize = 2;
inline constexpr size_t kWhitelistV4CountSize = 1;
inline constexpr size_t kWhitelistIdSize = 4;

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
