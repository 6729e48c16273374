// Run-time records the engine passes between its own operations: the
// condition bits of one match (match_bits) and the context handed to every
// Hyperscan match callback (scan_context). check_result, which the caller
// shares, is declared in tavo.h; its layout is checked here.
//
// Invariants:
//  - match_bits lives on the stack of each match; its storage is a fixed
//    array of kPdMaxBitWords words, of which the first `count` are in use.
//    Bit n is bit n % 64 of word n / 64. Bit numbers at or above count * 64
//    come from a damaged database: setting or clearing them does nothing and
//    testing them gives false, so no access leaves the array.
//  - scan_context carries the word count beside the words for the same
//    reason: a callback never writes past the bits in use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ruledb/pattern_db_records.h"
#include "tavo.h"

struct match_bits {
  uint64_t words[tavo::kPdMaxBitWords];
  int32_t count;  // words in use, 0..kPdMaxBitWords
};

struct scan_context {
  uint64_t *bits;       // the match_bits words
  const char *data;     // the scanned bytes
  uint64_t length;      // number of scanned bytes
  int32_t bit_words;    // words behind bits
};

// Sets bit n when it lies inside the words in use.
inline void match_bits_set(uint64_t *words, int32_t count, int64_t n) {
  if (n < 0 || n >= static_cast<int64_t>(count) * 64) return;
  words[n / 64] |= uint64_t{1} << (n % 64);
}

// Clears bit n when it lies inside the words in use.
inline void match_bits_clear(uint64_t *words, int32_t count, int64_t n) {
  if (n < 0 || n >= static_cast<int64_t>(count) * 64) return;
  words[n / 64] &= ~(uint64_t{1} << (n % 64));
}

// True when bit n lies inside the words in use and is set.
inline bool match_bits_test(const uint64_t *words, int32_t count, int64_t n) {
  if (n < 0 || n >= static_cast<int64_t>(count) * 64) return false;
  return (words[n / 64] >> (n % 64)) & 1;
}

// True when every bit of mask (count words) is set in words; always true
// for count 0.
inline bool match_bits_cover(const uint64_t *words, const uint64_t *mask, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if ((words[i] & mask[i]) != mask[i]) return false;
  return true;
}

static_assert(offsetof(check_result, status) == 0);
static_assert(offsetof(check_result, action) == 4);
static_assert(offsetof(check_result, rule_id) == 8);
static_assert(offsetof(check_result, reserved) == 12);
static_assert(offsetof(check_result, info) == 16);
static_assert(offsetof(check_result, recognizer) == 24);
static_assert(offsetof(check_result, category) == 32);
static_assert(sizeof(check_result) == 40);

static_assert(offsetof(scan_context, bits) == 0 && offsetof(scan_context, data) == 8 &&
              offsetof(scan_context, length) == 16);
