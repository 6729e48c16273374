// A compact heap index of the mapped pattern database, built once at set-up
// so that a check walks dense arrays instead of records spread through the
// mapping.
//
// Design and invariants:
//  - The index holds, per function entry reachable from the header (the
//    functions array, rinit_function, fopen_function), the entry's resolved
//    Hyperscan databases and copies of its suppression entries and pattern
//    rules, in list order, with their masks stored contiguously. Only
//    records the checked helpers of ruledb/offsets.h accept are indexed, in
//    exactly the places a walk over the mapping would meet them, so a walk
//    over the index visits the same records with the same values as a walk
//    over the mapping. Pointers kept in the index point into the mapping
//    and were returned by those helpers.
//  - The mapping is private and read-only, so what the index copied stays
//    equal to the mapping for the mapping's lifetime. The index is freed
//    with the mapping (pattern_index_free) and never outlives it.
//  - Each rule carries a key: the number of one bit of its mask (or
//    kNoKey for an empty mask). The mask cannot be covered unless the key
//    bit is set, so testing the key first rejects most rules with one load.
//  - The index is optional: when its allocation fails, or a hostile file
//    would make it larger than kIndexMaxBytes over the file size, the
//    functions left out are matched through the mapping as before. An entry
//    pointer the index does not know is matched the same way.
//  - One allocation holds everything; nothing is allocated after set-up.
#pragma once

#include <hs/hs.h>

#include <cstddef>
#include <cstdint>

#include "ruledb/offsets.h"

namespace tavo {

// Bit number of a rule without key (its mask has no bit set).
inline constexpr uint16_t kNoKey = 0xffff;

// How a rule's group takes part (decided at set-up from the stored group).
enum pd_group_kind : int32_t {
  kGroupNever = 0,   // group offset not usable: the rule never matches
  kGroupGlobal = 1,  // global group: takes part in every check
  kGroupById = 2,    // takes part when the check asks for its id (not 0)
};

struct pd_indexed_suppression {
  int32_t bit;      // the stored bit to clear
  uint32_t mask;    // index of its bit_words mask words in pattern_index.masks
};

struct pd_indexed_rule {
  const pattern_rule *rule;  // the record in the mapping (what match_rules returns)
  uint32_t id;
  int32_t level;
  int32_t group_kind;  // pd_group_kind
  int32_t group_id;    // the group's id when group_kind is kGroupById
  uint32_t mask;       // index of its bit_words mask words in pattern_index.masks
};

struct pd_indexed_function {
  uint64_t offset;              // of the entry in the mapping (sort key)
  const function_entry *entry;  // the entry in the mapping
  uint64_t flags;               // the entry's flags
  const char *name;             // pd_string of the entry's name (null: none)
  int8_t letter;                // the entry's letter
  // The entry's databases; null where the offset is not valid (no scan).
  const hs_database_t *data_db;
  const hs_database_t *params_db;
  const hs_database_t *script_db;
  const hs_database_t *first_param_db;
  const hs_database_t *second_param_db;
  uint32_t first_suppression, suppression_count;  // into pattern_index.suppressions
  uint32_t first_rule, rule_count;                // into rules and keys
};

struct pattern_index {
  void *block;  // the one allocation; null when there is no index
  const pd_indexed_function *functions;  // sorted by offset, unique
  uint32_t function_count;
  // Open-addressing table of the functions by offset: slot values are
  // function index + 1, 0 for empty; slot_mask + 1 slots, at least twice
  // the functions, so every probe ends at an empty slot.
  const uint32_t *slots;
  uint32_t slot_mask;
  const pd_indexed_suppression *suppressions;
  const pd_indexed_rule *rules;
  const uint16_t *keys;   // per rule: its key bit, or kNoKey
  const uint64_t *masks;  // bit_words words per suppression and rule
  const uint64_t *listed;  // the database list's offsets, sorted
  uint64_t listed_count;
  // The header's databases; null where the offset is not valid.
  const hs_database_t *exclusion_db;
  const hs_database_t *domain_db;
};

// Index size allowed beyond the file's own size: a hostile file can make
// many lists share records, and the index copies masks per list item.
inline constexpr uint64_t kIndexMaxBytes = uint64_t{1} << 24;

// Builds the index of view into *index (which must be empty). REQUIRES:
// view passed the set-up checks (magic, version, match bits, database
// list). Returns false, with *index left empty, when the allocation fails;
// a file too large to index wholly is indexed in part.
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
    uint32_t at = index.slots[s];
    if (at == 0) return nullptr;
    if (index.functions[at - 1].offset == off) return &index.functions[at - 1];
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
