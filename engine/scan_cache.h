// A per-process memory of what scanning short values with the pattern
// database's Hyperscan databases confirmed.
//
// A scan of a value with one database of one mapping always confirms the
// same bits: Hyperscan reports the same match ids for the same bytes, and
// a confirmation pattern is matched anchored at the value's first byte, so
// its outcome does not depend on where a match ended or on anything set
// before the scan. Applications pass the same short values again and again
// (the script's name, the paths they include, open and write at every
// request), and a scan of a database that this request has not touched yet
// costs far more in cache misses than in instructions. So the outcome of a
// scan of a value up to kScanCacheValueBytes long that confirmed at most
// kScanCacheMaxBits bits is kept here and used again for the same database,
// the same mapping (load) and the same bytes, compared in full.
//
// The memory is a fixed table of kScanCacheEntries entries in static
// storage (128 KiB, two cache lines an entry), one place per hash of
// database and value: a newer outcome takes an older one's place. Nothing
// is allocated and no system call is made. A load or release of the
// pattern database takes a new load number (ruledb/pattern_db.h), which no
// entry of an earlier mapping carries.
//
// Not thread-safe: like the rest of the check state, one check at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

inline constexpr size_t kScanCacheEntries = 1024;
inline constexpr size_t kScanCacheValueBytes = 90;
inline constexpr int kScanCacheMaxBits = 6;

// What one scan confirmed: count distinct match bits (0 when nothing).
struct scan_outcome {
  uint16_t bits[kScanCacheMaxBits];
  uint32_t count;
};

// True with *out filled when the outcome of scanning data[0..length) with
// db under mapping load number load is remembered. Reads only.
bool scan_cache_find(const void *db, uint64_t load, const char *data, uint32_t length, scan_outcome *out);

// Remembers outcome for db, load and data[0..length). A value longer than
// kScanCacheValueBytes, or load 0, is not remembered.
void scan_cache_store(const void *db, uint64_t load, const char *data, uint32_t length, const scan_outcome &outcome);

// Forgets everything (tests).
void scan_cache_clear();

}  // namespace tavo
