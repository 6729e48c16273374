// Readable names of the engine's fixed condition bits (word 0 of the match
// bits) and of the scan targets and Hyperscan flags used in the rule source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/rulec/model.h"

namespace rulec {

struct FixedCondition {
  std::string_view name;
  int bit;             // bit number in word 0
  uint64_t needs_flag; // function flag that makes the engine compute it (0: none)
  bool needs_initial;  // only meaningful when initial_bits has it set
};

inline constexpr FixedCondition kFixedConditions[] = {
    {"script_rules_may_decide", 1, 0, true},
    {"scans_value", 2, 0, false},
    {"scans_params", 3, 0, false},
    {"scans_script", 4, 0, false},
    {"param_excluded", 7, 0x80, false},
    {"no_param_excluded", 8, 0x80, true},
    {"script_not_excluded", 9, 0x200, true},
    {"blacklisted_domain", 10, 0x400, false},
    {"sends_mail", 11, 0x800, false},
    {"fopen_not_read_only", 12, 0x1000, true},
    {"dangerous_file", 13, 0x2000, false},
    {"dangerous_or_excluded", 14, 0x4000, false},
};

inline const FixedCondition *fixed_condition(std::string_view name) {
  for (const FixedCondition &c : kFixedConditions)
    if (c.name == name) return &c;
  return nullptr;
}

inline const FixedCondition *fixed_condition_at(int bit) {
  for (const FixedCondition &c : kFixedConditions)
    if (c.bit == bit) return &c;
  return nullptr;
}

struct ScanTarget {
  std::string_view name;
  ScanOn on;
  uint64_t flag;  // function_entry flag of the scan
};

inline constexpr ScanTarget kScanTargets[] = {
    {"value", ScanOn::value, 0x4},
    {"param", ScanOn::param, 0x8},
    {"script", ScanOn::script, 0x10},
    {"first_param", ScanOn::first_param, 0x20},
    {"second_param", ScanOn::second_param, 0x40},
};

inline const ScanTarget &scan_target(ScanOn on) {
  for (const ScanTarget &t : kScanTargets)
    if (t.on == on) return t;
  return kScanTargets[0];
}

// Hyperscan flag names accepted on a condition, with their flag values.
struct HsFlagName {
  std::string_view name;
  unsigned value;
};

inline constexpr HsFlagName kHsFlags[] = {
    {"caseless", 1}, {"dotall", 2}, {"multiline", 4}, {"singlematch", 8},
    {"allow_empty", 16}, {"utf8", 32}, {"ucp", 64},
};

}  // namespace rulec
