// Rule examples: calls a rule must block and calls it must let pass, kept
// beside the rule in the source ("examples": {"block": [...], "pass": [...]})
// and run by `tavo-rulec test` through the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rulec/json_reader.h"

namespace rulec {

// One example call, with every default filled in.
struct ExampleCall {
  std::string place;                // JSON pointer of the example
  uint32_t rule_id = 0;             // the rule it belongs to
  bool must_block = false;          // block: this rule's verdict; pass: no block at all
  bool request_start = false;       // a request-start check instead of a call
  std::string function;             // hooked function (calls only)
  std::vector<std::string> params;  // call: its parameters; request start: the request's values
  std::string value;                // what the main patterns see
  std::string script;               // the current script
  int min_level = 0;
  int group = 0;
  bool in_pattern_db = false;       // the forms holding a rule with rule_id
  bool in_rules_dump = false;
};

// The script an example runs in unless it names one.
inline constexpr char kDefaultExampleScript[] = "/var/www/site/index.php";

// Index of the parameter a hooked call of function is judged by: the data
// for the write-like functions (file_put_contents, fwrite, fputs, copy,
// rename, link, symlink), the first parameter for every other one.
size_t value_param(const std::string &function);

// Checks the "examples" field of one rule (v, at place). function is the
// rule's function in the pattern database ("" for a rules-dump rule, whose
// single "functions" entry is the default), request_start tells a
// request-start rule. Appends the calls to out; throws SourceError.
void read_rule_examples(const json &rule, const std::string &place, const std::string &function,
                        bool request_start, std::vector<ExampleCall> &out);

// Every example of the document (pattern database, its request-start
// entry, rules dump, per-script rule files), each marked with the forms in
// which its rule id exists.
std::vector<ExampleCall> read_examples(const json &doc);

}  // namespace rulec
