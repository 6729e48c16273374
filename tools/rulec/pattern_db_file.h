// The pattern database file (".rules.v2"): writing it from a PatternDb and
// decoding it back.
//
// File layout written by the compiler (every record 8-aligned, Hyperscan
// databases 64-aligned, absent offsets 0, lists ended by all ones):
//   header and functions list | initial bits | group table | confirmation
//   entries and table | per function: name, info texts, suppression entries,
//   pattern rules, the entry and its lists | Hyperscan databases in their
//   in-memory form | database list | catalog.
// The catalog (header offset 40, not read by the library) is a terminated
// JSON text holding what compiled databases cannot give back: condition
// names and pattern texts, exclusion and domain patterns, and the offsets of
// the group table. Everything else is decoded from the records themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rulec/model.h"

namespace rulec {

// Function flags implied by the conditions the function's rules and
// suppressions test, without bit 0 and without extra_flags.
uint64_t derived_flags(const PatternDb &db, const PdFunction &f);

// Clears from every function's extra_flags the bits that derived_flags or
// the listed bit already give, so the model matches its decoded form.
void normalize_flags(PatternDb &db);

// Builds the whole file image. Throws SourceError when Hyperscan or PCRE
// refuse a pattern (place names the condition).
std::vector<unsigned char> write_pattern_db(const PatternDb &db);

// Decodes a file image. Throws SourceError (place: the record) when the
// image is not a pattern database written by this compiler or is damaged.
PatternDb read_pattern_db_file(const unsigned char *data, uint64_t length);

}  // namespace rulec
