// The one way into a mapped pattern database: offsets become pointers only
// here, after the offset has been checked.
//
// Design and invariants:
//  - A pd_view is the mapping's first byte and its length. Every helper takes
//    the view and an offset and returns a pointer into the mapping, or null
//    when the offset is not valid (0 or all ones), when the record's fixed
//    part (and, where it has one, its variable tail) does not lie wholly
//    inside the mapping, or when the record is misaligned.
//  - Bounds are tested as "off <= length && size <= length - off", which
//    cannot overflow; sizes of variable tails are computed from counts that
//    are themselves bounded first (bit_words <= kPdMaxBitWords, list indexes
//    checked against the mapping before multiplying).
//  - Records that hold 64-bit words (everything but strings) must start at a
//    multiple of 8, so the mask and offset words they carry can be read as
//    uint64_t without misaligned loads. The mapping itself is page aligned.
//  - A null view (base null) makes every helper return null / invalid.
//  - Nothing is cached: the helpers are cheap, pure and allocation-free, and
//    safe on hostile files. The ones the per-call walks use are inline.
#pragma once

#include <hs/hs_common.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ruledb/pattern_db_records.h"

struct pd_view {
  const unsigned char *base;
  uint64_t length;
};

// True when off is neither 0 nor all ones.
inline bool pd_valid_offset(uint64_t off) { return off != 0 && off != tavo::kPdInvalidOffset; }

// Returns base + off when off is valid and the size bytes from off lie inside
// the mapping (size 0 needs off <= length), else null. No alignment required.
inline const unsigned char *pd_bytes(pd_view v, uint64_t off, uint64_t size) {
  if (v.base == nullptr || !pd_valid_offset(off)) return nullptr;
  if (off > v.length || size > v.length - off) return nullptr;
  return v.base + off;
}

// As pd_bytes, and off must also be a multiple of 8.
inline const unsigned char *pd_aligned_bytes(pd_view v, uint64_t off, uint64_t size) {
  if (off % 8 != 0) return nullptr;
  return pd_bytes(v, off, size);
}

// The header at offset 0 when the mapping holds its 96 fixed bytes, else
// null. Magic and version are not judged here (the loader does that).
inline const pattern_db_header *pd_header(pd_view v) {
  if (v.base == nullptr || v.length < sizeof(pattern_db_header)) return nullptr;
  return reinterpret_cast<const pattern_db_header *>(v.base);
}

// The header's bit_words when the header exists and 0 <= bit_words <=
// kPdMaxBitWords; -1 otherwise (a database to refuse).
inline int32_t pd_bit_words(pd_view v) {
  const pattern_db_header *h = pd_header(v);
  if (h == nullptr) return -1;
  int32_t words = h->bit_words;
  if (words < 0 || words > tavo::kPdMaxBitWords) return -1;
  return words;
}

// count 64-bit words at off (8-aligned, inside the mapping), else null. With
// count 0 a valid offset at or before the end suffices.
inline const uint64_t *pd_words(pd_view v, uint64_t off, int32_t count) {
  if (count < 0 || count > tavo::kPdMaxBitWords) return nullptr;
  return reinterpret_cast<const uint64_t *>(
      pd_aligned_bytes(v, off, static_cast<uint64_t>(count) * 8));
}

// Entry index of an array of offsets that starts at array_off. Returns the
// stored offset, or kPdInvalidOffset when array_off is not valid or the
// entry would lie outside the mapping, so that every list walk ends safely.
inline uint64_t pd_offset_at(pd_view v, uint64_t array_off, uint64_t index) {
  if (array_off % 8 != 0 || !pd_valid_offset(array_off) || array_off > v.length)
    return tavo::kPdInvalidOffset;
  // The entry lies inside the mapping only if index < (length - off) / 8,
  // so the multiplication below cannot overflow.
  if (index >= (v.length - array_off) / 8) return tavo::kPdInvalidOffset;
  const unsigned char *p = pd_bytes(v, array_off + index * 8, 8);
  if (p == nullptr) return tavo::kPdInvalidOffset;
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Offset of the header's functions array (right after the 96 fixed bytes).
inline constexpr uint64_t kPdFunctionsArray = sizeof(pattern_db_header);

// The function entry at off (64 fixed bytes), else null.
inline const function_entry *pd_function(pd_view v, uint64_t off) {
  return reinterpret_cast<const function_entry *>(
      pd_aligned_bytes(v, off, sizeof(function_entry)));
}

// Offset of the lists array of the function entry at fn_off. REQUIRES:
// pd_function(v, fn_off) was not null.
inline uint64_t pd_function_lists(uint64_t fn_off) { return fn_off + sizeof(function_entry); }

// The suppression entry at off with its bit_words mask words, else null.
inline const suppression_entry *pd_suppression(pd_view v, uint64_t off, int32_t bit_words) {
  if (bit_words < 0 || bit_words > tavo::kPdMaxBitWords) return nullptr;
  uint64_t size = sizeof(suppression_entry) + static_cast<uint64_t>(bit_words) * 8;
  return reinterpret_cast<const suppression_entry *>(pd_aligned_bytes(v, off, size));
}
inline const uint64_t *pd_suppression_mask(const suppression_entry *e) {
  return reinterpret_cast<const uint64_t *>(reinterpret_cast<const unsigned char *>(e) +
                                            sizeof(suppression_entry));
}

// The pattern rule at off with its bit_words mask words, else null.
inline const pattern_rule *pd_pattern_rule(pd_view v, uint64_t off, int32_t bit_words) {
  if (bit_words < 0 || bit_words > tavo::kPdMaxBitWords) return nullptr;
  uint64_t size = sizeof(pattern_rule) + static_cast<uint64_t>(bit_words) * 8;
  return reinterpret_cast<const pattern_rule *>(pd_aligned_bytes(v, off, size));
}
inline const uint64_t *pd_pattern_rule_mask(const pattern_rule *r) {
  return reinterpret_cast<const uint64_t *>(reinterpret_cast<const unsigned char *>(r) +
                                            sizeof(pattern_rule));
}

// The pattern group at off, else null.
inline const pattern_group *pd_group(pd_view v, uint64_t off) {
  return reinterpret_cast<const pattern_group *>(pd_aligned_bytes(v, off, sizeof(pattern_group)));
}

// The confirmation entry at off, else null: its 16 fixed bytes and the whole
// compiled pattern after them (PCRE magic present, the image's own size
// inside the mapping).
const confirm_entry *pd_confirm(pd_view v, uint64_t off);
inline const void *pd_confirm_code(const confirm_entry *e) {
  return reinterpret_cast<const unsigned char *>(e) + sizeof(confirm_entry);
}

// The terminated string at off, else null (no terminator inside the mapping).
const char *pd_string(pd_view v, uint64_t off);

// The Hyperscan database at off, else null: 8-aligned, its header inside the
// mapping, accepted by hs_database_size, and its whole size inside the
// mapping. Hyperscan checks the body itself when it is used.
const hs_database_t *pd_hs_database(pd_view v, uint64_t off);

namespace tavo {
// Bytes of a Hyperscan database header that must be readable before
// hs_database_size may look at it (the header is well below this).
inline constexpr uint64_t kHsHeaderProbe = 128;
}  // namespace tavo
