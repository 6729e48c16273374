// The default recognizer over rules-dump rules.
//
// A rule is a conjunction of tests evaluated in a fixed order, cheapest and
// most decisive first: the whitelist and the value test (a quick prefix or
// first byte avoids PCRE entirely) run before any test that touches the
// file system (danger marks, path resolution in the target filters), and
// the exclusion list is consulted only when no parameter is marked
// dangerous. Parameter walks visit slots 0, 1, ... while the index is below
// both the recorded count and 10.
//
// Early refusal. Most rules name the functions they apply to, and a rule's
// value pattern costs far more than the lookup of the function's name, so
// a rule whose function condition is certain to fail is refused before the
// value test (and before the whitelist test, which only reads and so may
// come later without changing anything). This changes no result and no
// effect: every test between the value test and the function condition
// (value, script, suffix and parameter matchers) is pure, and the rule's
// result is their conjunction, which the failing condition makes 0
// whatever they give. The one effect of the function condition, the store
// of the lookup result into the functions map's ref, happens where the
// condition stands in the order; the early refusal skips it only when no
// lookup is made at all (no map, no name) or when ref already holds null,
// the value a failed lookup stores. Otherwise the rule is evaluated in
// full. The same holds for the cheap pure conditions of pattern rules that
// need no PCRE (parameter suffix, literal script and parameter matchers).
// Rules decided by the mail heuristic have no function condition and are
// never refused early.
//
// Decisions left open elsewhere and fixed here:
//  - a null value, or a value of length 0, has no first byte: quick-byte
//    tests fail and the upper-casing mark does nothing (no byte is read or
//    written outside the value);
//  - a value longer than INT32_MAX bytes is passed to PCRE with its length
//    as a signed 32-bit number, as PCRE takes it (a negative length is an
//    error and so no match).

#include "engine/rule_eval.h"

#include <cctype>
#include <cstring>

#include "containers/typed_map.h"
#include "context/current_script.h"
#include "context/param_slots.h"
#include "engine/anchored_match.h"
#include "engine/file_marks.h"
#include "engine/heuristics.h"
#include "engine/targets.h"
#include "exclusion/exclude_list.h"
#include "ruledb/global_copy.h"
#include "ruledb/script_rules.h"
#include "util/pcre_image.h"

namespace {

constexpr int32_t kMinTargetParamLen = 5;  // target keys are looked up for values longer than 4 bytes
constexpr char kAnyScriptKey[] = "*";

int walk_limit() {
  int n = tavo::param_count();
  return n < tavo::kParamSlotCount ? n : tavo::kParamSlotCount;
}

bool script_empty() { return tavo::g_script.script_name[0] == '\0'; }

// Value test by quick_mode.
bool value_test(const rule_record *rule, const char *value, uint64_t value_length) {
  uint32_t mode = rule->quick_mode;
  if (value == nullptr) return false;
  if (mode == tavo::kQuickPattern) {
    return tavo::stored_regex_matches(rule->pattern, value, static_cast<int>(value_length));
  }
  if (mode == tavo::kQuickPrefix) {
    const char *prefix = rule->quick_prefix;
    uint64_t len = rule->quick_prefix_len;
    if (prefix == nullptr || len == 0 || value_length < len) return false;
    return strncmp(value, prefix, len) == 0;
  }
  return value_length > 0 && value[0] == rule->quick_char;
}

// Passes when the rule places no function condition, or the name is a key
// of its functions map (the lookup result goes to the map's ref).
bool function_test(rule_record *rule, const char *function_name) {
  if (rule->use_functions == 0) return true;
  stored_map *functions = rule->functions;
  if (functions == nullptr || function_name == nullptr) return false;
  return tavo::typed_map_get(functions, function_name) != nullptr;
}

// True when function_test is certain to fail and calling it would change
// nothing: no lookup would be made, or the lookup finds nothing and the
// map's ref already holds the null it would store. Reads only.
bool function_test_fails_quietly(const rule_record *rule, const char *function_name) {
  if (rule->use_functions == 0) return false;
  const stored_map *functions = rule->functions;
  if (functions == nullptr || function_name == nullptr) return true;
  return tavo::typed_map_ref(functions) == nullptr && tavo::typed_map_find(functions, function_name) == nullptr;
}

// A parameter value of the call names a file that carries a danger mark.
bool dangerous_param_test() {
  if (tavo::malware_directory_setting() == nullptr || script_empty()) return false;
  int fd = tavo::malware_directory_fd();
  for (int i = 0, n = walk_limit(); i < n; ++i) {
    if (tavo::param_length(i) > 0 &&
        tavo_check_if_file_marked_as_danger(tavo::param_text(i), tavo::g_script.script_name, fd) != 0)
      return true;
  }
  return false;
}

// Passes when the rule uses no targets, or a parameter value longer than 4
// bytes ends with one of its target keys.
bool target_test(const rule_record *rule) {
  if (rule->use_targets == 0) return true;
  const rev_ordered_set *targets = set_of(&rule->targets);
  for (int i = 0, n = walk_limit(); i < n; ++i) {
    int32_t len = tavo::param_length(i);
    if (len >= kMinTargetParamLen &&
        tavo_rev_ordered_find_partial(targets, tavo::param_text(i), static_cast<uint32_t>(len)) >= 0)
      return true;
  }
  return false;
}

// fopen called with mode "r" or "rb" as its second parameter.
bool fopen_read_test(const char *function_name) {
  if (function_name == nullptr || strncmp(function_name, "fopen", 5) != 0) return false;
  if (tavo::param_count() <= 1) return false;
  const char *mode = tavo::param_text(1);
  int32_t len = tavo::param_length(1);
  return (len == 1 && mode[0] == 'r') || (len == 2 && strncmp(mode, "rb", 2) == 0);
}

// Some parameter value ends with the rule's parameter suffix.
bool suffix_test(const rule_record *rule) {
  const char *suffix = rule->param_suffix;
  uint64_t suffix_len = rule->param_suffix_len;
  if (suffix == nullptr || suffix_len == 0) return true;
  for (int i = 0, n = walk_limit(); i < n; ++i) {
    int32_t len = tavo::param_length(i);
    // A recorded length never exceeds the slot's text, so the compared
    // bytes lie inside it.
    if (len >= 0 && static_cast<uint64_t>(len) >= suffix_len &&
        strncmp(tavo::param_text(i) + (static_cast<uint64_t>(len) - suffix_len), suffix, suffix_len) == 0)
      return true;
  }
  return false;
}

// The param_match condition: some value (flags <= 0) or the first value
// (flags > 0) satisfies the matcher.
bool param_match_test(const rule_record *rule) {
  const param_matcher *m = &rule->param_match;
  if (m->type != tavo::kMatchLiteral && m->type != tavo::kMatchRegex) return true;
  if (tavo::param_count() < 1) return false;
  if (rule->flags > 0) return tavo_precheck_param_fop(m, 0) != 0;
  for (int i = 0, n = walk_limit(); i < n; ++i)
    if (tavo_precheck_param_fop(m, i) != 0) return true;
  return false;
}

// Target filters of pattern rules whose flags are positive. Returns true
// when the rule survives them.
bool target_filters(int32_t flags, const char *function_name) {
  if (flags & tavo::kRuleFlagTarget2) return tavo_target_fpa_postivie_detection_by_map_reverse() == 0;
  if (flags & tavo::kRuleFlagTarget1) {
    if (fopen_read_test(function_name)) return false;
    if (tavo_target_fpa_postivie_detection_by_map_reverse() != 0) {
      if (script_empty()) return false;
      const auto *targets = tavo::g_copy.fp_targets;
      if (targets != nullptr && tavo_target_detection_by_map_reverse(tavo::g_script.script_name, set_of(targets)) != 0)
        return false;
    }
    return true;
  }
  if (flags & tavo::kRuleFlagTarget4) {
    if (fopen_read_test(function_name)) return false;
    return tavo_target_fpa_postivie_detection_by_map_reverse() == 0;
  }
  return false;
}

// Classes 1 and 2 after the value test: function, danger (or, for class 2,
// exclusion), targets. They never mark the value.
int file_rule(rule_record *rule, const char *function_name, bool exclusion_counts) {
  if (!function_test(rule, function_name)) return 0;
  if (!dangerous_param_test() && !(exclusion_counts && tavo_check_exclude_list() != 0)) return 0;
  return target_test(rule) ? 1 : 0;
}

// The pattern rule conditions that need neither PCRE nor the file system
// and have no effect (suffix, literal script and parameter matchers):
// false when one of them fails, so that the rule cannot match.
bool cheap_pattern_conditions(const rule_record *rule) {
  if (rule->param_suffix != nullptr && rule->param_suffix_len != 0 &&
      (tavo::param_count() < 1 || !suffix_test(rule)))
    return false;
  if (rule->script_match.type == tavo::kMatchLiteral && tavo_precheck_script_ext(rule) == 0) return false;
  if (rule->param_match.type == tavo::kMatchLiteral && !param_match_test(rule)) return false;
  if (rule->first_param_match.type == tavo::kMatchLiteral && tavo_precheck_param_fop(&rule->first_param_match, 0) == 0)
    return false;
  if (rule->second_param_match.type == tavo::kMatchLiteral &&
      tavo_precheck_param_fop(&rule->second_param_match, 1) == 0)
    return false;
  return true;
}

// True when the rule is certain not to match through a condition that can
// be tested before the value test without changing any effect (see the top
// of the file).
bool refused_early(const rule_record *rule, const char *function_name) {
  bool pattern_rule =
      rule->rule_class != tavo::kClassDangerousOrExcluded && rule->rule_class != tavo::kClassDangerousFile;
  if (pattern_rule && rule->mail_heuristic == 1) return false;
  // The conditions that read only the rule and the slots first, then the
  // lookup of the function's name.
  if (pattern_rule && !cheap_pattern_conditions(rule)) return true;
  return function_test_fails_quietly(rule, function_name);
}

int pattern_rule_steps(rule_record *rule, char *value, uint64_t value_length, const char *function_name) {
  if (rule->mail_heuristic == 1) return tavo_check_mail_heuristic(function_name);
  if (tavo_precheck_script_ext(rule) == 0) return 0;
  if (rule->param_suffix != nullptr && rule->param_suffix_len != 0 &&
      (tavo::param_count() < 1 || !suffix_test(rule)))
    return 0;
  if (!param_match_test(rule)) return 0;
  if (tavo_precheck_param_fop(&rule->first_param_match, 0) == 0 ||
      tavo_precheck_param_fop(&rule->second_param_match, 1) == 0)
    return 0;
  if (!function_test(rule, function_name)) return 0;
  if (!target_test(rule)) return 0;
  int32_t flags = rule->flags;
  if (flags > 0 && !target_filters(flags, function_name)) return 0;
  uint32_t no_fp = rule->no_fp_check;
  if ((rule->use_targets != 0 || no_fp != 0) && value_length > 0)
    value[0] = static_cast<char>(toupper(static_cast<unsigned char>(value[0])));
  if (no_fp == 1) return 1;
  int length = static_cast<int>(value_length);
  if (rule->fp_map.list_count > 0) return tavo_check_fp_inner(value, length, 0, &rule->fp_map) == 0 ? 1 : 0;
  const auto *global_fp = tavo::g_copy.fp_map;
  if (global_fp != nullptr) return tavo_check_fp_inner(value, length, 0, global_fp) == 0 ? 1 : 0;
  return 1;
}

}  // namespace

int tavo_default_recognizer_rule_match(rule_record *rule, char *value, uint64_t value_length,
                                       const char *function_name) {
  if (rule->pattern.size <= 0 && rule->quick_mode == tavo::kQuickPattern) return 0;
  // Both read only: the whitelist, which searches, after the early refusal.
  if (refused_early(rule, function_name)) return 0;
  if (tavo_is_file_white_listed(static_cast<uint32_t>(rule->id)) != 0) return 0;
  if (!value_test(rule, value, value_length)) return 0;
  switch (rule->rule_class) {
    case tavo::kClassDangerousOrExcluded:
      return file_rule(rule, function_name, true);
    case tavo::kClassDangerousFile:
      return file_rule(rule, function_name, false);
    default:
      return pattern_rule_steps(rule, value, value_length, function_name);
  }
}

rule_record *tavo_script_default_recognizer(const char *function_name, char *value, uint64_t value_length) {
  const char *keys[] = {tavo::g_script.script_name, kAnyScriptKey};
  for (const char *key : keys) {
    tavo::script_rules_entry *entry = tavo_get_script_rules(key, tavo::g_script.script_token);
    if (entry == nullptr) continue;
    for (rule_record *rule = entry->list; rule != nullptr; rule = rule->next) {
      uint64_t t = 0;
      tavo_counter_saver_savetimer(&t);
      int matched = tavo_default_recognizer_rule_match(rule, value, value_length, function_name);
      tavo_counter_saver_add_rule(static_cast<uint32_t>(rule->id), t);
      if (matched) return rule;
    }
  }
  return nullptr;
}
