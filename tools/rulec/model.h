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

// ---- The whole source -----------------------------------------------------

struct RuleSet {
  std::optional<PatternDb> pattern_database;
  std::map<std::string, Whitelist> whitelists;  // file name (relative) -> contents
  std::vector<std::string> danger_marks;        // absolute paths
};

}  // namespace rulec
