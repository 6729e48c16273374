// The rule set as the compiler holds it between reading the source and
// writing the files, and between decoding a file and printing it.
//
// Invariants after finalize (source.cpp): every list the stored form keeps
// in a fixed order is in that order (conditions of a rule sorted by bit,
// flag names sorted), so that the canonical JSON of a model read from the
// source equals the canonical JSON of the model decoded from the files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rulec {

// ---- Pattern database -----------------------------------------------------

// What a condition's Hyperscan pattern is scanned over.
enum class ScanOn { value, param, script, first_param, second_param };

struct Condition {
  std::string name;
  ScanOn on = ScanOn::value;
  std::string regex;                  // Hyperscan pattern
  std::vector<std::string> flags;     // Hyperscan flag names, sorted
  std::optional<std::string> confirm; // anchored PCRE confirmation
};

struct PdGroup {
  int32_t id = 0;
  bool global = false;
};

struct PdRule {
  uint32_t id = 0;
  int32_t kind = 0;
  int32_t level = 0;
  int32_t group = 0;                  // a PdGroup id
  std::optional<std::string> info;    // text handed to the caller
  std::vector<std::string> when;      // condition names, sorted by bit
};

struct PdSuppression {
  std::string clear;                  // condition name whose bit is cleared
  std::vector<std::string> when;
};

struct PdFunction {
  std::string name;
  char letter = 0;
  bool listed = false;                // flags bit 0
  uint64_t extra_flags = 0;           // flags beyond the derived ones and bit 0
  std::vector<PdSuppression> suppressions;
  std::vector<PdRule> rules;
};

struct PatternDb {
  int32_t signature = 0;
  std::vector<std::string> initial_bits;  // fixed or condition names, sorted by bit
  std::vector<Condition> conditions;      // bit = kFirstFreeBit + index
  std::vector<std::string> exclusions;
  std::vector<std::string> blacklisted_domains;
  std::vector<PdGroup> groups;
  std::vector<PdFunction> functions;
  std::optional<PdFunction> request_start;
};

// ---- Rules whitelist files ------------------------------------------------

struct WhitelistEntry {
  std::string script;                 // empty: every script
  bool all = false;                   // every rule
  std::vector<uint32_t> rules;        // file order
};

struct Whitelist {
  uint32_t version = 4;
  std::vector<WhitelistEntry> entries;
};

// ---- Rules dump and per-script rule files ---------------------------------

// A parameter or script condition: none, a literal (prefix of a parameter
// value, suffix of the script name) or a regular expression.
enum class MatchKind { none, literal, regex };

struct Matcher {
  MatchKind kind = MatchKind::none;
  std::string value;
};

// A false-positive entry: source null skips it, a source starting with "A"
// matches an empty value, otherwise regex decides.
struct FpEntry {
  std::optional<std::string> source;
  std::optional<std::string> regex;
};

using FpMap = std::map<std::string, std::vector<FpEntry>>;  // script name -> entries

enum class QuickMode { none, prefix, character };

struct DumpRule {
  uint64_t id = 0;
  std::optional<std::string> info;
  std::optional<std::string> pattern;
  uint32_t no_fp_check = 0;
  Matcher param_match, first_param_match, second_param_match;
  std::optional<std::string> param_suffix;
  Matcher script_match;
  bool mail_heuristic = false;
  int32_t level = 0;
  std::vector<std::string> functions;  // sorted; non-empty sets use_functions
  int32_t kind = 0;
  int32_t rule_class = 0;
  std::vector<std::string> targets;    // sorted; non-empty sets use_targets
  FpMap fp_map;
  int32_t target_filters = 0;          // flags 1, 2, 4
  bool request_start = false;          // flag 8
  QuickMode quick = QuickMode::none;
  std::string quick_prefix;
  char quick_char = 0;
};

struct DumpFunction {
  std::string name;
  char letter = 0;
  char passthrough = '0';   // byte 1 of the function information
  int check_flags = 0;      // byte 2 is '0' + check_flags
};

struct DumpGroup {
  uint32_t id = 0;
  std::string name;
  bool global = false;
  std::vector<uint64_t> rules;  // rule ids, in order
};

struct RcePattern {
  std::string regex;
  bool rce_log = false;
};

struct RulesDump {
  int64_t signature = 0;
  std::vector<DumpFunction> functions;        // sorted by name
  std::map<std::string, std::string> letters; // letter key -> function name
  std::vector<std::string> function_names;    // sorted
  std::vector<std::string> domains;           // sorted
  std::vector<RcePattern> rce_patterns;
  std::vector<DumpRule> rules;
  std::vector<DumpGroup> groups;
  FpMap fp_map;
  std::vector<std::string> fp_targets;        // sorted
};

struct ScriptRules {
  std::map<std::string, std::string> index;               // script or "*" -> base name
  std::map<std::string, std::vector<DumpRule>> files;     // base name -> rules
};

// ---- The whole source -----------------------------------------------------

struct RuleSet {
  std::optional<PatternDb> pattern_database;
  std::optional<RulesDump> rules_dump;
  std::optional<ScriptRules> script_rules;
  std::map<std::string, Whitelist> whitelists;  // file name (relative) -> contents
  std::vector<std::string> danger_marks;        // absolute paths
};

}  // namespace rulec
