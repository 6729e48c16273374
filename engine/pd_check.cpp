// The checks against the pattern database: one hooked call
// (tavo_pd_database_check) and the start of a request
// (tavo_pd_database_check_rinit).
//
// A hooked call is decided by match_rules over the call's function entry;
// when no pattern rule holds and no suppression entry applied (bit 0x2 of
// word 0 still set), the per-script rules of the rules dump format decide.
// The pattern database match is timed as one piece under 400 + the entry's
// letter; per-script rules are timed rule by rule by their recognizer.
//
// Nothing is allocated; match_rules keeps its match bits on the stack.

#include <cstring>

#include "engine/match_rules.h"
#include "engine/rule_eval.h"
#include "engine/verdict.h"
#include "ruledb/pattern_db.h"
#include "tavo.h"

namespace tavo {

namespace {

// Counter id of the request-start check.
constexpr uint32_t kRinitCounterId = 301;
// Counter ids of hooked calls: this base plus the entry's letter.
constexpr int32_t kCallCounterBase = 400;
// Bits of word 0 of a rule's mask that mark the newest history letter
// (upper-cased) when the rule decides: parameter scans, exclusion, domain,
// mail, fopen mode, danger and exclusion conditions.
constexpr uint64_t kMarkingBits = 0x7DE8;

}  // namespace

}  // namespace tavo

void tavo_pd_database_check(check_result *result, const function_entry *entry, char *value,
                            uint64_t value_length, int log_mode, int min_level, int group_id) {
  memset(result, 0, sizeof *result);
  uint64_t t = 0;
  tavo_counter_saver_savetimer(&t);
  uint64_t word0 = 0;
  // An entry that does not lie in the mapping is not read here either: it
  // has no letter to time under and no name for the per-script rules.
  const tavo::matched_entry me = tavo::resolve_function_entry(entry);
  const pattern_rule *rule = tavo::match_rules(me, value, value_length, min_level, group_id, &word0);
  if (me.entry != nullptr)
    tavo_counter_saver_add_rule(static_cast<uint32_t>(tavo::kCallCounterBase + tavo::entry_letter(me)), t);

  if (rule != nullptr) {
    const pd_view view = tavo::pattern_db_view();
    const int32_t bit_words = pd_bit_words(view);
    if (bit_words > 0 && (pd_pattern_rule_mask(rule)[0] & tavo::kMarkingBits) != 0)
      tavo_queue_buffer_uppercase_last();
    tavo::verdict_from_pattern_rule(result, rule, bit_words, view);
  } else if (me.entry != nullptr && (word0 & tavo::kBitScriptRulesMayDecide) != 0) {
    const rule_record *script_rule = tavo_script_default_recognizer(tavo::entry_name(me), value, value_length);
    if (script_rule != nullptr) tavo::verdict_from_rule(result, script_rule);
  }
  tavo::verdict_finish(result, log_mode);
}

int tavo_pd_database_check_rinit(check_result *result, int min_level, int group_id, const char *value,
                                 uint64_t value_length) {
  const pd_view view = tavo::pattern_db_view();
  const pattern_db_header *header = pd_header(view);
  if (header == nullptr) return 0;
  const function_entry *entry = pd_function(view, header->rinit_function);
  if (entry == nullptr) return 1;
  uint64_t t = 0;
  tavo_counter_saver_savetimer(&t);
  const pattern_rule *rule = tavo::match_rules(entry, value, value_length, min_level, group_id, nullptr);
  tavo_counter_saver_add_rule(tavo::kRinitCounterId, t);
  if (rule != nullptr) tavo::verdict_from_pattern_rule(result, rule, pd_bit_words(view), view);
  return 1;
}
