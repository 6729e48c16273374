// The default recognizer: whether one rules-dump rule (a rule_record)
// matches the hooked call being checked, and the walk over the per-script
// rule lists of the current script and of "*". Internal to the library; the
// check chains call them.
//
// The call is read from process-wide request state: the parameter slots,
// the current script (name, length, token, whitelist entry), the malware
// directory setting, the exclusion list and the global false-positive map
// and target set of the loaded rules dump.
#pragma once

#include <cstdint>

#include "ruledb/records.h"
#include "tavo.h"

// Returns 1 when rule matches the call, 0 when not. The tests run in a
// fixed order and stop at the first that fails: quick mode, whitelist,
// value test, then by class (dangerous file; dangerous file or excluded;
// pattern rule with its parameter, script, function and target conditions,
// target filters and false-positive test). A rule whose function condition
// (or a literal parameter or script condition) cannot hold is refused right
// after the whitelist test, before its value pattern runs; the result and
// every effect (maps' ref, counters, the value) are those of the full
// order. A matching pattern rule with use_targets or no_fp_check set
// upper-cases value[0] (even when the false-positive test then rejects
// it). Map lookups write the maps' ref.
// REQUIRES: rule valid; value holds value_length bytes and is writable
// (value_length > 0 when a rule may upper-case it); function_name is a
// terminated string or null. Allocates nothing.
// Internal: not exported (declared here, not in tavo.h).
int tavo_default_recognizer_rule_match(rule_record *rule, char *value, uint64_t value_length,
                                       const char *function_name);

// Evaluates the per-script rules of the current script's name, then those
// of "*", in list order, each timed under its id in the counters; returns
// the first rule that matches (owned by the per-script rules cache), or
// null. Same requirements as above.
// Internal: not exported (declared here, not in tavo.h).
rule_record *tavo_script_default_recognizer(const char *function_name, char *value, uint64_t value_length);
