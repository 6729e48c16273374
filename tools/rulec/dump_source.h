// Reading and printing the rules dump and per-script rules parts of the rule
// source (see docs/rule-source.md).
#pragma once

#include <string>

#include "tools/rulec/json_reader.h"
#include "tools/rulec/model.h"

namespace rulec {

RulesDump read_rules_dump(const json &v, const std::string &place);
ScriptRules read_script_rules(const json &v, const std::string &place);
std::vector<DumpRule> read_rule_list(const json &v, const std::string &place);

// Canonical JSON (defaults left out, sets sorted).
json to_json(const RulesDump &d);
json to_json(const ScriptRules &s);
json to_json(const DumpRule &r);
json rule_list_json(const std::vector<DumpRule> &rules);

// Checks that regex compiles with PCRE (options 0); throws at place.
void check_pcre(const std::string &regex, const std::string &place);

}  // namespace rulec
