// The rules dump, the script index and the per-script rule files as regions
// of the region allocator: building them (twice, into a region and its twin,
// for the dump writer) and decoding them from a region's bytes.
//
// The builder allocates everything in one fixed order with fixed sizes, so
// the region and its twin hold the same structures at different addresses
// and differ exactly in the pointer fields. Compiled patterns are compiled
// once and copied into both. Stored maps are built in place with the
// containers' node layout and hash (bucket count: the smallest power of two
// not below the number of keys); sets with the containers' set operations.
//
// The decoder never trusts the bytes: every address is checked against the
// region before it is read, strings must end inside it, and every list and
// chain walk is bounded by the region's size, so a damaged region gives a
// SourceError instead of a bad read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/rulec/model.h"

namespace rulec {

// A region image and its twin, ready for the dump writer.
struct RegionPair {
  std::vector<unsigned char> region, twin;  // same size, different addresses
};

// Builds the rules dump (global_data at pointer 0).
RegionPair build_rules_dump_region(const RulesDump &d);
// Builds the script index (typed_map at pointer 0).
RegionPair build_script_index_region(const std::map<std::string, std::string> &index);
// Builds a per-script rule file (first rule_record at pointer 0).
RegionPair build_rule_file_region(const std::vector<DumpRule> &rules);

// A region's bytes as found in memory at mem, whose recorded addresses were
// valid at base (base == mem for a restored region, the recorded mapping
// address + 32 for a prepared file read as bytes).
struct RegionView {
  const unsigned char *mem;
  uint64_t size;
  uint64_t base;
};

RulesDump decode_rules_dump(RegionView v);
std::map<std::string, std::string> decode_script_index(RegionView v);
std::vector<DumpRule> decode_rule_file(RegionView v);

}  // namespace rulec
