// The remembered scan outcomes: a direct-mapped table of 128-byte entries,
// two cache lines each, placed by a hash of the database pointer, the
// length and the value's bytes. A hit needs every key field equal and the
// stored bytes equal to the value, so a hash collision costs a scan, never
// a wrong outcome.

#include "engine/scan_cache.h"

#include <cstddef>
#include <cstring>

namespace tavo {

namespace {

struct alignas(64) cache_entry {
  uint64_t hash;
  const void *db;
  uint64_t load;  // 0: the entry is empty
  uint16_t bits[kScanCacheMaxBits];
  uint8_t count;
  uint8_t length;
  char data[kScanCacheValueBytes];
};
static_assert(sizeof(cache_entry) == 128, "two cache lines");
static_assert(offsetof(cache_entry, data) + kScanCacheValueBytes == 128, "the value fills the rest");
static_assert(kScanCacheValueBytes <= 255, "the length is kept in one byte");
static_assert((kScanCacheEntries & (kScanCacheEntries - 1)) == 0, "the table size is a power of two");

constinit cache_entry g_table[kScanCacheEntries] = {};

uint64_t mix(uint64_t h, uint64_t word) {
  h ^= word;
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// The place of a value: its length, its first and last eight bytes and
// the eight in its middle (shorter values are padded with zeros), with
// the database. Values that differ elsewhere may share a place; the full
// comparison on lookup tells them apart.
uint64_t hash_of(const void *db, const char *data, uint32_t length) {
  uint64_t first = 0, middle = 0, last = 0;
  const uint32_t n = length < 8 ? length : 8;
  if (n > 0) memcpy(&first, data, n);
  if (length > 8) memcpy(&last, data + length - 8, 8);
  if (length > 16) memcpy(&middle, data + length / 2 - 4, 8);
  uint64_t h = mix(reinterpret_cast<uintptr_t>(db) ^ (uint64_t{length} << 48), first);
  h = mix(h ^ (middle * 0xC2B2AE3D27D4EB4Full), last);
  return h;
}

}  // namespace

bool scan_cache_find(const void *db, uint64_t load, const char *data, uint32_t length, scan_outcome *out) {
  if (load == 0 || length > kScanCacheValueBytes) return false;
  const uint64_t h = hash_of(db, data, length);
  cache_entry &e = g_table[h & (kScanCacheEntries - 1)];
  if (e.load != load || e.hash != h || e.db != db || e.length != length ||
      (length > 0 && memcmp(e.data, data, length) != 0))
    return false;
  out->count = e.count;
  for (uint32_t k = 0; k < e.count; ++k) out->bits[k] = e.bits[k];
  return true;
}

void scan_cache_store(const void *db, uint64_t load, const char *data, uint32_t length, const scan_outcome &outcome) {
  if (load == 0 || length > kScanCacheValueBytes || outcome.count > kScanCacheMaxBits) return;
  const uint64_t h = hash_of(db, data, length);
  cache_entry &e = g_table[h & (kScanCacheEntries - 1)];
  e.load = 0;  // never a half-written entry under a valid load number
  e.hash = h;
  e.db = db;
  e.length = static_cast<uint8_t>(length);
  e.count = static_cast<uint8_t>(outcome.count);
  for (uint32_t k = 0; k < outcome.count; ++k) e.bits[k] = outcome.bits[k];
  if (length > 0) memcpy(e.data, data, length);
  e.load = load;
}

void scan_cache_clear() {
  for (cache_entry &e : g_table) e.load = 0;
}

}  // namespace tavo
