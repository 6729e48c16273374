// Checked offset-to-pointer helpers of the pattern database (see offsets.h).
#include "ruledb/offsets.h"

#include <cstring>

const unsigned char *pd_bytes(pd_view v, uint64_t off, uint64_t size) {
  if (v.base == nullptr || !pd_valid_offset(off)) return nullptr;
  if (off > v.length || size > v.length - off) return nullptr;
  return v.base + off;
}

const unsigned char *pd_aligned_bytes(pd_view v, uint64_t off, uint64_t size) {
  if (off % 8 != 0) return nullptr;
  return pd_bytes(v, off, size);
}

const pattern_db_header *pd_header(pd_view v) {
  if (v.base == nullptr || v.length < sizeof(pattern_db_header)) return nullptr;
  return reinterpret_cast<const pattern_db_header *>(v.base);
}

int32_t pd_bit_words(pd_view v) {
  const pattern_db_header *h = pd_header(v);
  if (h == nullptr) return -1;
  int32_t words = h->bit_words;
  if (words < 0 || words > tavo::kPdMaxBitWords) return -1;
  return words;
}

const uint64_t *pd_words(pd_view v, uint64_t off, int32_t count) {
  if (count < 0 || count > tavo::kPdMaxBitWords) return nullptr;
  return reinterpret_cast<const uint64_t *>(
      pd_aligned_bytes(v, off, static_cast<uint64_t>(count) * 8));
}

uint64_t pd_offset_at(pd_view v, uint64_t array_off, uint64_t index) {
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

const function_entry *pd_function(pd_view v, uint64_t off) {
  return reinterpret_cast<const function_entry *>(
      pd_aligned_bytes(v, off, sizeof(function_entry)));
}

const suppression_entry *pd_suppression(pd_view v, uint64_t off, int32_t bit_words) {
  if (bit_words < 0 || bit_words > tavo::kPdMaxBitWords) return nullptr;
  uint64_t size = sizeof(suppression_entry) + static_cast<uint64_t>(bit_words) * 8;
  return reinterpret_cast<const suppression_entry *>(pd_aligned_bytes(v, off, size));
}

const pattern_rule *pd_pattern_rule(pd_view v, uint64_t off, int32_t bit_words) {
  if (bit_words < 0 || bit_words > tavo::kPdMaxBitWords) return nullptr;
  uint64_t size = sizeof(pattern_rule) + static_cast<uint64_t>(bit_words) * 8;
  return reinterpret_cast<const pattern_rule *>(pd_aligned_bytes(v, off, size));
}

const pattern_group *pd_group(pd_view v, uint64_t off) {
  return reinterpret_cast<const pattern_group *>(pd_aligned_bytes(v, off, sizeof(pattern_group)));
}

const confirm_entry *pd_confirm(pd_view v, uint64_t off) {
  // Fixed part plus the image's first two words: magic and total size.
  const unsigned char *p = pd_aligned_bytes(v, off, sizeof(confirm_entry) + 8);
  if (p == nullptr) return nullptr;
  uint32_t magic, size;
  std::memcpy(&magic, p + sizeof(confirm_entry), 4);
  std::memcpy(&size, p + sizeof(confirm_entry) + 4, 4);
  if (magic != tavo::kPcreMagic || size < 8) return nullptr;
  if (pd_bytes(v, off, sizeof(confirm_entry) + static_cast<uint64_t>(size)) == nullptr)
    return nullptr;
  return reinterpret_cast<const confirm_entry *>(p);
}

const char *pd_string(pd_view v, uint64_t off) {
  const unsigned char *p = pd_bytes(v, off, 1);
  if (p == nullptr) return nullptr;
  if (std::memchr(p, 0, v.length - off) == nullptr) return nullptr;
  return reinterpret_cast<const char *>(p);
}

const hs_database_t *pd_hs_database(pd_view v, uint64_t off) {
  const unsigned char *p = pd_aligned_bytes(v, off, tavo::kHsHeaderProbe);
  if (p == nullptr) return nullptr;
  auto *db = reinterpret_cast<const hs_database_t *>(p);
  size_t size = 0;
  if (hs_database_size(db, &size) != HS_SUCCESS) return nullptr;
  if (pd_bytes(v, off, size) == nullptr) return nullptr;
  return db;
}
