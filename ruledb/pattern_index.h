// A compact heap index of the mapped pattern database, built once at set-up
// so that a check reads a few adjacent cache lines instead of records
// spread through the mapping.
//
// Design and invariants:
//  - The index holds, per function entry reachable from the header (the
//    functions array, rinit_function, fopen_function), one contiguous area:
//    the entry's resolved databases and fields, its start bits (the
//    initial bits with the entry's scan flags in word 0), copies of its
//    suppression entries and pattern rules in list order with their masks,
//    and the rule candidates per key (below). The records are gathered by
//    the walk a check makes through the mapping (ruledb/function_lists.h),
//    so a walk over the index visits the same records with the same
//    values. Pointers kept in the index point
//    into the mapping and were returned by those helpers.
//  - The mapping is private and read-only, so what the index copied stays
//    equal to the mapping for the mapping's lifetime. The index is freed
//    with the mapping (pattern_index_free) and never outlives it.
//  - Each rule has a key: the number of one bit of its mask (kNoKey for an
//    empty mask). The mask cannot be covered unless the key bit is set.
//    When a function's rules use at most kMaxInvertedKeys distinct keys,
//    each chunk of 64 consecutive rules has one word of rules per distinct
//    key and one of the rules without key: OR-ing the words of the keys
//    that are set gives the chunk's candidates in list order, so a check
//    tests each distinct key once instead of each rule. Otherwise the rules
//    are walked one by one, key first.
//  - The index is optional: when its allocation fails, or a hostile file
//    would make it larger than kIndexMaxBytes over twice the file size, the
//    functions left out are matched through the mapping as before. An entry
//    pointer the index does not know is matched the same way.
//  - One allocation holds everything; nothing is allocated after set-up.
#pragma once

#include <hs/hs.h>

#include <cstddef>
#include <cstdint>

#include "ruledb/offsets.h"

namespace tavo {

// Key of a rule whose mask has no bit set.
inline constexpr uint16_t kNoKey = 0xffff;
// Largest number of distinct keys of a function matched through chunks.
inline constexpr uint32_t kMaxInvertedKeys = 64;

// How a rule's group takes part (decided at set-up from the stored group).
enum pd_group_kind : int32_t {
  kGroupNever = 0,   // group offset not usable: the rule never matches
  kGroupGlobal = 1,  // global group: takes part in every check
  kGroupById = 2,    // takes part when the check asks for its id (not 0)
};

// A suppression entry; bit_words mask words follow.
struct pd_indexed_suppression {
  int32_t bit;  // the stored bit to clear
  uint32_t pad0;
};

// A pattern rule; bit_words mask words follow.
struct pd_indexed_rule {
  const pattern_rule *rule;  // the record in the mapping (what match_rules returns)
  uint32_t id;
  int32_t level;
  int32_t group_kind;  // pd_group_kind
  int32_t group_id;    // the group's id when group_kind is kGroupById
};

// The head of a function's area. Byte offsets (at_*) count from the head.
// Layout of the area, every part 8-aligned:
//   head | start bits (bit_words words, at least one)
//   | suppressions (suppression_count items of 8 + 8 * bit_words bytes)
//   | distinct keys (key_count uint16) | chunks (chunk_words words)
//   | rule keys (rule_count uint16) | rules (rule_count items of
//   sizeof(pd_indexed_rule) + 8 * bit_words bytes)
// Chunk c (of ceil(rule_count / 64)) holds key_count + 2 words at word
// c * (key_count + 2): bit j of its word 0 marks rule c * 64 + j as having
// no key, of word 1 as a candidate under the start bits themselves (no key,
// or a key set in the start bits), of word 2 + i as having distinct key i.
// chunk_words is 0 when key_count exceeds kMaxInvertedKeys.
struct pd_indexed_function {
  uint64_t offset;              // of the entry in the mapping
  const function_entry *entry;  // the entry in the mapping
  uint64_t flags;               // the entry's flags
  const char *name;             // pd_string of the entry's name (null: none)
  // The entry's databases; null where the offset is not valid (no scan).
  const hs_database_t *data_db;
  const hs_database_t *params_db;
  const hs_database_t *script_db;
  const hs_database_t *first_param_db;
  const hs_database_t *second_param_db;
  uint32_t suppression_count, rule_count, key_count, chunk_words;
  uint32_t at_suppressions, at_keys, at_chunks, at_rule_keys, at_rules;
  int32_t letter;  // the entry's (signed 8-bit) letter
};
static_assert(sizeof(pd_indexed_function) % 8 == 0 && sizeof(pd_indexed_suppression) % 8 == 0 &&
              sizeof(pd_indexed_rule) % 8 == 0);

inline const unsigned char *pd_area(const pd_indexed_function &f) {
  return reinterpret_cast<const unsigned char *>(&f);
}
inline const uint64_t *pd_start_bits(const pd_indexed_function &f) {
  return reinterpret_cast<const uint64_t *>(pd_area(f) + sizeof f);
}
inline const uint16_t *pd_distinct_keys(const pd_indexed_function &f) {
  return reinterpret_cast<const uint16_t *>(pd_area(f) + f.at_keys);
}
inline const uint64_t *pd_chunks(const pd_indexed_function &f) {
  return reinterpret_cast<const uint64_t *>(pd_area(f) + f.at_chunks);
}
inline const uint16_t *pd_rule_keys(const pd_indexed_function &f) {
  return reinterpret_cast<const uint16_t *>(pd_area(f) + f.at_rule_keys);
}
// Suppression k and its mask (REQUIRES: k < suppression_count).
inline const pd_indexed_suppression &pd_suppression_at(const pd_indexed_function &f, int32_t bit_words,
                                                       uint32_t k) {
  size_t stride = sizeof(pd_indexed_suppression) + 8 * static_cast<size_t>(bit_words);
  return *reinterpret_cast<const pd_indexed_suppression *>(pd_area(f) + f.at_suppressions + k * stride);
}
inline const uint64_t *pd_mask_of(const pd_indexed_suppression &s) {
  return reinterpret_cast<const uint64_t *>(&s + 1);
}
// Rule k and its mask (REQUIRES: k < rule_count).
inline const pd_indexed_rule &pd_rule_at(const pd_indexed_function &f, int32_t bit_words, uint32_t k) {
  size_t stride = sizeof(pd_indexed_rule) + 8 * static_cast<size_t>(bit_words);
  return *reinterpret_cast<const pd_indexed_rule *>(pd_area(f) + f.at_rules + k * stride);
}
inline const uint64_t *pd_mask_of(const pd_indexed_rule &r) { return reinterpret_cast<const uint64_t *>(&r + 1); }

// A slot of the function table: empty when function is null.
struct pd_function_slot {
  uint64_t offset;
  const pd_indexed_function *function;
};

struct pattern_index {
  void *block;  // the one allocation; null when there is no index
  // Open-addressing table of the functions by offset, slot_mask + 1 slots,
  // at least twice the functions, so every probe ends at an empty slot.
  const pd_function_slot *slots;
  uint32_t slot_mask;
  // Header fields a check reads.
  int32_t bit_words;
  uint32_t plain_ids;
  uint64_t confirm_table;
  // The header's databases; null where the offset is not valid.
  const hs_database_t *exclusion_db;
  const hs_database_t *domain_db;
  const uint64_t *listed;  // the database list's offsets, sorted
  uint64_t listed_count;
};

// Index size allowed beyond twice the file's size: a hostile file can
// make many lists share records, and the index copies them per list.
inline constexpr uint64_t kIndexMaxBytes = uint64_t{1} << 24;

// Builds the index of view into *index. REQUIRES: view passed the set-up
// checks (magic, version, match bits, database list). Returns false, with
// *index empty, when an allocation fails; a file too large to index wholly
// is indexed in part.
bool pattern_index_build(pd_view view, pattern_index *index);

// Frees what pattern_index_build allocated and empties *index. Harmless on
// an empty index.
void pattern_index_free(pattern_index *index);

// First slot of the function entry at offset off in a table of mask + 1
// slots.
inline uint32_t pattern_index_slot(uint64_t off, uint32_t mask) {
  return static_cast<uint32_t>(((off >> 3) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The indexed function entry at offset off, or null.
inline const pd_indexed_function *pattern_index_function(const pattern_index &index, uint64_t off) {
  if (index.block == nullptr) return nullptr;
  for (uint32_t s = pattern_index_slot(off, index.slot_mask);; s = (s + 1) & index.slot_mask) {
    const pd_function_slot &slot = index.slots[s];
    if (slot.function == nullptr) return nullptr;
    if (slot.offset == off) return slot.function;
  }
}

// True when off is an entry of view's database list (with the index's
// sorted copy when there is one, else by walking the list).
bool pattern_index_listed(pd_view view, const pattern_index &index, uint64_t off);

// True when every Hyperscan database that the header (exclusion_db,
// domain_db) or a readable function entry reachable from it (functions
// array, rinit_function, fopen_function) names by a valid offset is on the
// database list. A file that fails this is refused at set-up.
bool named_databases_listed(pd_view view, const pattern_index &index);

}  // namespace tavo
