// The matcher of the pattern database: one hooked call against one
// function_entry of the mapped file, giving the first pattern rule whose
// conditions hold.
//
// Internal to the library. The checks of engine/pd_check.cpp call it; the
// four callbacks are Hyperscan match-event handlers and are declared here so
// that tests and benchmarks can name them.
#pragma once

#include <cstdint>

#include "ruledb/match_records.h"
#include "ruledb/offsets.h"
#include "ruledb/pattern_index.h"

namespace tavo {

// A caller's function entry pointer, checked and looked up once per check.
struct matched_entry {
  const function_entry *entry;         // null: not a function entry of the mapping
  uint64_t offset;                     // of entry in the mapping
  const pd_indexed_function *indexed;  // its index record, or null (matched through the mapping)
};

// Resolves entry against the mapped pattern database: entry itself when it
// is a function entry lying wholly inside the mapping at an 8-aligned
// offset, with its index record when the index has one.
matched_entry resolve_function_entry(const function_entry *entry);

// The entry's letter and name (null when it has no readable name).
// REQUIRES: e.entry is not null.
inline int8_t entry_letter(const matched_entry &e) {
  return e.indexed != nullptr ? e.indexed->letter : e.entry->letter;
}
const char *entry_name(const matched_entry &e);

// Matches the current call (parameter slots, current script) and value
// against entry and returns the first of entry's pattern rules whose group
// takes part (its id equals group_key, group_key not 0, or it is global),
// whose level is at least min_level, whose mask is covered by the match
// bits and which the current script's whitelist does not exempt; or null.
// With no rule, out_word0 (may be null) receives word 0 of the match bits;
// with a rule it is left alone.
// REQUIRES: no other scan runs at the same time (the one scratch space is
// used). An entry that is null or does not lie inside the mapped pattern
// database (or no database mapped) matches nothing and writes nothing.
// Allocates nothing; the match bits live on this function's stack.
const pattern_rule *match_rules(const function_entry *entry, const char *value, uint64_t value_length,
                                int32_t min_level, int32_t group_key, uint64_t *out_word0);

// match_rules for an entry resolved by resolve_function_entry (an entry
// that did not resolve matches nothing and writes nothing).
const pattern_rule *match_rules(const matched_entry &entry, const char *value, uint64_t value_length,
                                int32_t min_level, int32_t group_key, uint64_t *out_word0);

// entry itself when it is a function entry lying wholly inside the mapping
// of v at an 8-aligned offset, with that offset in *offset; else null
// (*offset unspecified). The caller's entry pointer is trusted no further.
const function_entry *mapped_function_entry(pd_view v, const function_entry *entry, uint64_t *offset);

}  // namespace tavo
