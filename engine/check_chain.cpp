// Check chains over the rules dump: the verdict for one hooked call
// (groups, then per-script rules), the request-start check, the exported
// false-positive test and the action filter.
//
// Every rules-dump rule tried is timed individually under its id. A check
// clears the caller's record first and finishes it with F1 (internal
// verdicts) and F2 (log mode). Nothing is allocated and nothing is logged.

#include "tavo.h"

#include <cstring>

#include "engine/file_marks.h"
#include "engine/rule_eval.h"
#include "engine/targets.h"
#include "engine/verdict.h"
#include "engine/heuristics.h"
#include "ruledb/global_copy.h"

namespace {

// The rule groups that take part in a check for group_id: those whose id
// equals a non-zero group_id, and every global group. For each of their
// rules in order, calls try_rule(rule); stops and returns the first rule
// for which it returns true, or null.
template <typename TryRule>
rule_record *group_walk(int group_id, TryRule try_rule) {
  const global_data *root = tavo::g_copy.loaded;
  if (root == nullptr) return nullptr;
  for (const rule_group *g = root->groups; g != nullptr; g = g->next) {
    bool selected = (group_id != 0 && g->id == static_cast<uint32_t>(group_id)) || g->global != 0;
    if (!selected) continue;
    for (const rule_ref *ref = g->rules; ref != nullptr; ref = ref->next) {
      rule_record *rule = ref->rule;
      if (rule != nullptr && try_rule(rule)) return rule;
    }
  }
  return nullptr;
}

// Times one evaluation under the rule's id (low 32 bits).
template <typename Eval>
bool timed(rule_record *rule, Eval eval) {
  uint64_t t = 0;
  tavo_counter_saver_savetimer(&t);
  bool matched = eval();
  tavo_counter_saver_add_rule(static_cast<uint32_t>(rule->id), t);
  return matched;
}

// The request-start test of one rule: the script condition, the requested
// path not among the global targets, then the false-positive test over the
// empty value (the rule's own map, else the global one).
bool request_start_rule_matches(const rule_record *rule, const char *path) {
  const auto *targets = tavo::g_copy.fp_targets;
  if (tavo_precheck_script_ext(rule) == 0) return false;
  if (targets != nullptr && tavo_target_detection_by_map_reverse(path, set_of(targets)) != 0) return false;
  if (rule->no_fp_check == 1) return true;
  const target_map *map = rule->fp_map.list_count > 0 ? &rule->fp_map : tavo::g_copy.fp_map;
  if (map == nullptr) return true;
  return tavo_check_fp_inner("", 0, 0, map) == 0;
}

}  // namespace

void tavo_check_chain(void *unused, check_result *result, int log_mode, const char *function_name, char *value,
                      uint64_t value_length, int min_level, int group_id) {
  (void)unused;
  memset(result, 0, sizeof *result);
  rule_record *hit = group_walk(group_id, [&](rule_record *rule) {
    if (min_level > rule->level || (rule->flags & tavo::kRuleFlagRequestStart) != 0) return false;
    return timed(rule, [&] {
      return tavo_default_recognizer_rule_match(rule, value, value_length, function_name) != 0;
    });
  });
  if (hit == nullptr) hit = tavo_script_default_recognizer(function_name, value, value_length);
  if (hit != nullptr) tavo::verdict_from_rule(result, hit);
  tavo::verdict_finish(result, log_mode);
}

void tavo_check_chain_rinit(check_result *result, int log_mode, int min_level, int group_id, const char *path) {
  memset(result, 0, sizeof *result);
  tavo::file_marks_request_start();
  // With a pattern database mapped, it alone decides (with or without a
  // verdict); the rules dump is consulted only without one.
  if (tavo_pd_database_check_rinit(result, min_level, group_id, "", 0) != 1) {
    rule_record *hit = group_walk(group_id, [&](rule_record *rule) {
      if (min_level > rule->level || (rule->flags & tavo::kRuleFlagRequestStart) == 0) return false;
      return timed(rule, [&] { return request_start_rule_matches(rule, path); });
    });
    if (hit != nullptr) tavo::verdict_from_rule(result, hit);
  }
  tavo::verdict_finish(result, log_mode);
}

int tavo_check_fp(const char *value, int length, int wildcard) {
  const auto *map = tavo::g_copy.fp_map;
  if (map == nullptr) return 0;
  return tavo_check_fp_inner(value, length, wildcard, map);
}

uint32_t tavo_result_action(const check_result *result, uint32_t action) {
  return result->action == TAVO_ACTION_INTERNAL ? 0 : action;
}
