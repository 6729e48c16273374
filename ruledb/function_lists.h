// The one walk over a function entry's stored lists in the mapped pattern
// database.
//
// A function entry's 64 fixed bytes are followed by one array of offsets
// holding two lists: the suppression entries up to the first invalid slot,
// then the pattern rules up to the next. A slot whose record cannot be
// read (outside the mapping, misaligned, or too short for its bit_words
// mask words) is passed over. The set-up index (ruledb/pattern_index.cpp)
// is built from this walk and the matcher walks entries the index does not
// know with it (engine/match_rules.cpp), so both see the same records in
// the same order by construction.
#pragma once

#include <cstdint>

#include "ruledb/offsets.h"

namespace tavo {

// How a walk of the function lists ended.
enum class list_walk_end {
  kDone,     // both lists walked to their ending slots
  kStopped,  // on_rule asked to stop at a rule
  kRefused,  // on_slot refused a slot before it was read
};

// Walks the lists of the function entry at fn_off (REQUIRES:
// pd_function(v, fn_off) is not null; bit_words as pd_bit_words gives it):
//   on_slot()                           before each slot is read, the two
//                                       ending slots included; false ends
//                                       the walk with kRefused
//   on_suppression(const suppression_entry *) for each readable suppression
//                                       entry, in list order
//   on_rule(const pattern_rule *)       for each readable pattern rule, in
//                                       list order; true ends the walk with
//                                       kStopped
// Reads only through the checked helpers of ruledb/offsets.h, so any file
// ends the walk safely. Allocates nothing.
template <class OnSlot, class OnSuppression, class OnRule>
list_walk_end walk_function_lists(pd_view v, uint64_t fn_off, int32_t bit_words, OnSlot on_slot,
                                  OnSuppression on_suppression, OnRule on_rule) {
  const uint64_t lists = pd_function_lists(fn_off);
  uint64_t i = 0;
  for (;; ++i) {
    if (!on_slot()) return list_walk_end::kRefused;
    const uint64_t off = pd_offset_at(v, lists, i);
    if (!pd_valid_offset(off)) break;
    const suppression_entry *sup = pd_suppression(v, off, bit_words);
    if (sup != nullptr) on_suppression(sup);
  }
  for (++i;; ++i) {
    if (!on_slot()) return list_walk_end::kRefused;
    const uint64_t off = pd_offset_at(v, lists, i);
    if (!pd_valid_offset(off)) break;
    const pattern_rule *rule = pd_pattern_rule(v, off, bit_words);
    if (rule != nullptr && on_rule(rule)) return list_walk_end::kStopped;
  }
  return list_walk_end::kDone;
}

// The walk without a slot limit.
template <class OnSuppression, class OnRule>
list_walk_end walk_function_lists(pd_view v, uint64_t fn_off, int32_t bit_words, OnSuppression on_suppression,
                                  OnRule on_rule) {
  return walk_function_lists(
      v, fn_off, bit_words, [] { return true; }, on_suppression, on_rule);
}

}  // namespace tavo
