// Reading the rule source into a RuleSet, and printing a RuleSet back in the
// canonical source form (what `inspect` prints and the round trip compares).
#pragma once

#include <string>

#include "tools/rulec/json_reader.h"
#include "tools/rulec/model.h"

namespace rulec {

// Reads and checks a whole rule source document. Every problem throws a
// SourceError with the JSON pointer of the offending value; regular
// expressions are compiled here, so a pattern that does not compile is
// reported at its place. The result is finalized (canonical order).
RuleSet read_rule_set(const json &doc);

// Reads one section on its own (used for decoding and tests).
PatternDb read_pattern_db(const json &v, const std::string &place);
Whitelist read_whitelist(const json &v, const std::string &place);

// Canonical JSON of each part; to_json(read_rule_set(x)) is stable.
json to_json(const PatternDb &db);
json to_json(const Whitelist &wl);
json to_json(const RuleSet &rs);

// Bit number of a condition name in db (fixed or defined), or -1.
int condition_bit(const PatternDb &db, const std::string &name);

// Hyperscan flag value of the sorted flag names.
unsigned hs_flag_value(const std::vector<std::string> &names);

// The PCRE compile options that give a condition's confirmation pattern
// the meaning its Hyperscan flags give the condition's pattern (caseless,
// dotall, multiline, utf8, ucp), so the two agree on what they match.
int pcre_options(const std::vector<std::string> &names);

}  // namespace rulec
