// Verdict writers: a matched rule's verdict and the finishing steps F1
// (internal verdicts) and F2 (log mode). Plain field writes into the
// caller's record; no allocation, no reads through info.

#include "engine/verdict.h"

namespace tavo {

namespace {

// Category by id and kind, then class (rules dump) or exclusion bit
// (pattern database): step 2 overrides step 1.
int32_t category_of(bool id_in_file_range, int32_t kind, bool raises_to_2) {
  int32_t category = 0;
  if (kind == kKindCategory1 || id_in_file_range) category = 1;
  if (kind != kKindKeepsCategory && raises_to_2) category = 2;
  return category;
}

void write_common(check_result *result, uint32_t rule_id, void *info) {
  result->rule_id = rule_id;
  result->status = TAVO_STATUS_VERDICT;
  result->action = TAVO_ACTION_BLOCK;
  result->recognizer = kCommonRecognizer;
  result->info = info;
}

}  // namespace

void verdict_from_rule(check_result *result, const rule_record *rule) {
  uint64_t id = rule->id;
  bool in_range = id >= kCategory1First && id <= kCategory1Last;
  int32_t category = category_of(in_range, rule->kind, rule->rule_class == kClassDangerousOrExcluded);
  if (category != 0) result->category = category;
  write_common(result, static_cast<uint32_t>(id), rule->info);
}

void verdict_from_pattern_rule(check_result *result, const pattern_rule *rule, int32_t bit_words, pd_view view) {
  uint32_t id = rule->id;
  bool in_range = id >= kCategory1First && id <= kCategory1Last;
  bool excl = bit_words > 0 && (pd_pattern_rule_mask(rule)[0] & kMaskExclusionCondition) != 0;
  int32_t category = category_of(in_range, rule->kind, excl);
  if (category != 0) result->category = category;
  // The caller receives info as a pointer into the mapping: an offset past
  // the mapping's end is handed on as null, like an invalid one.
  const unsigned char *info = pd_bytes(view, rule->info, 0);
  write_common(result, id, const_cast<unsigned char *>(info));
}

void verdict_finish_internal(check_result *result) {
  if (static_cast<int32_t>(result->rule_id) > kInternalIdAbove ||
      (tavo_is_rce_logger_log_mode() == 1 && result->status == TAVO_STATUS_VERDICT)) {
    result->action = TAVO_ACTION_INTERNAL;
    result->recognizer = kInternalRecognizer;
  }
}

void verdict_finish_log_mode(check_result *result, int log_mode) {
  if (log_mode == 0) return;
  if (result->status == TAVO_STATUS_NONE) {
    result->status = TAVO_STATUS_VERDICT;
    result->action = TAVO_ACTION_LOG_ONLY;
    result->recognizer = kLogRecognizer;
    result->rule_id = 0;
  }
  result->reserved = 0;
}

}  // namespace tavo
