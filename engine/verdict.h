// Verdict writers shared by every check chain: the verdict from a matched
// rules-dump rule or pattern database rule, and the two finishing steps that
// a chain applies to its record before returning it to the caller.
//
// Invariants:
//  - recognizer always points to one of the three static texts below (or is
//    null while status is 0); the caller never frees it.
//  - reserved is only ever written with 0.
//  - Nothing here allocates or reads through a rule's info pointer.
#pragma once

#include <cstdint>

#include "ruledb/offsets.h"
#include "ruledb/records.h"
#include "tavo.h"

namespace tavo {

inline constexpr char kCommonRecognizer[] = "Common recognizer";
inline constexpr char kInternalRecognizer[] = "Internal recognizer";
inline constexpr char kLogRecognizer[] = "Log recognizer";

// Rule ids 80000..119999 (both included) give category 1; ids above 119999
// (as signed 32-bit numbers) are internal rules.
inline constexpr uint32_t kCategory1First = 80000;
inline constexpr uint32_t kCategory1Last = 119999;
inline constexpr int32_t kInternalIdAbove = 119999;

// rule kinds that decide the category.
inline constexpr int32_t kKindCategory1 = 1;
inline constexpr int32_t kKindKeepsCategory = 4;  // class 2 does not raise to 2

// Word-0 mask bit of a pattern rule that stands for the exclusion condition
// (dangerous or excluded): such a rule gets category 2 unless its kind is 4.
inline constexpr uint64_t kMaskExclusionCondition = 0x4000;

// Writes the verdict of the matched rules-dump rule into result: category
// (1 for kind 1 or an id in 80000..119999; then 2 for class 2 unless kind
// 4), rule_id (low 32 bits), status 1, action 4, "Common recognizer", info.
// Fields not named keep their values. REQUIRES: result and rule valid.
void verdict_from_rule(check_result *result, const rule_record *rule);

// The same for a matched pattern rule of the mapped pattern database: the
// id is compared as unsigned 32-bit, category 2 comes from the 0x4000 bit
// of word 0 of the rule's mask (bit_words > 0; with no mask words there is
// no such bit), and info is the mapping address of the rule's info offset,
// or null when that offset is not valid or lies past the mapping's end.
// REQUIRES: rule lies in view with its bit_words mask words.
void verdict_from_pattern_rule(check_result *result, const pattern_rule *rule, int32_t bit_words, pd_view view);

// Finishing step F1: a verdict whose rule_id (signed 32-bit) is above
// 119999, or any verdict (status 1) while the calling thread's RCE logger
// flag is 1, becomes internal: action 5, "Internal recognizer".
void verdict_finish_internal(check_result *result);

// Finishing step F2, only when log_mode is not 0: an empty record becomes
// the log-only verdict (status 1, action 2, "Log recognizer", rule_id 0);
// reserved becomes 0 in every case.
void verdict_finish_log_mode(check_result *result, int log_mode);

// F1, then F2: how every chain that finishes its record does it.
inline void verdict_finish(check_result *result, int log_mode) {
  verdict_finish_internal(result);
  verdict_finish_log_mode(result, log_mode);
}

}  // namespace tavo
