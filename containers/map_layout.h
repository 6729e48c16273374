// The stored layout of the string-keyed hash map and its key hash. Both are
// a format shared with the rule compiler, which builds maps inside rule
// database regions: the library finds keys in those maps by recomputing the
// hash, so neither may change.
//
// All integers little-endian, pointers 8 bytes (absolute addresses).
//
// map_header (16 bytes; all zero = empty map), declared in tavo.h:
//   OFFSET | SIZE | FIELD        | MEANING
//   0      | 8    | buckets      | array of bucket_count chain heads, or null
//   8      | 4    | bucket_count | 0 or a power of two
//   12     | 4    | node_count   | number of keys stored
//
// map_node (one allocation: entry, key, value):
//   OFFSET  | SIZE  | FIELD   | MEANING
//   0       | 4     | hash    | map_hash of the key
//   4       | 4     | padding | unused
//   8       | 8     | value   | address of the value bytes (node + 24 + V)
//   16      | 8     | next    | next node of the chain, or null
//   24      | len+1 | key     | key bytes and terminator
//   24+len+1| 0..7  | padding | up to V = len + 1 rounded up to 8
//   24+V    | vsize | value   | the value bytes
//
// typed_map: map_header at 0, ref (pointer) at 16, slot (one element) at 24.
//
// Invariants: a key is in chain hash & (bucket_count - 1); no two nodes
// hold equal keys; node_count <= bucket_count after every insertion.
#pragma once

#include "tavo.h"

#include <cstddef>
#include <cstdint>

// Mirror of the fixed part of a node; the key follows at kNodeKeyOffset.
// Nodes are only ever accessed through the byte accessors below, never by
// member access, because stored nodes need not be aligned.
struct map_node {
  uint32_t hash;
  uint32_t padding;
  unsigned char *value;
  map_node *next;
};

namespace tavo {

inline constexpr size_t kNodeHashOffset = 0;
inline constexpr size_t kNodeValueOffset = 4 + 4;
inline constexpr size_t kNodeNextOffset = 4 + 4 + 8;
inline constexpr size_t kNodeKeyOffset = 4 + 4 + 8 + 8;

inline constexpr size_t kHeaderBucketsOffset = 0;
inline constexpr size_t kHeaderBucketCountOffset = 8;
inline constexpr size_t kHeaderNodeCountOffset = 8 + 4;

inline constexpr size_t kTypedMapRefOffset = 16;
inline constexpr size_t kTypedMapSlotOffset = 16 + 8;

// Bytes of a key that enter its hash; longer keys share the hash of their
// first 16 bytes and are told apart by the string comparison.
inline constexpr int kHashedKeyBytes = 16;
inline constexpr uint32_t kHashSeed = 5381;

// The largest bucket count: doubling it would not fit in 32 bits.
inline constexpr uint32_t kMaxBucketCount = 0x80000000u;

static_assert(offsetof(map_node, hash) == kNodeHashOffset);
static_assert(offsetof(map_node, padding) == 4);
static_assert(offsetof(map_node, value) == kNodeValueOffset);
static_assert(offsetof(map_node, next) == kNodeNextOffset);
static_assert(sizeof(map_node) == kNodeKeyOffset);

static_assert(offsetof(map_header, buckets) == kHeaderBucketsOffset);
static_assert(offsetof(map_header, bucket_count) == kHeaderBucketCountOffset);
static_assert(offsetof(map_header, node_count) == kHeaderNodeCountOffset);
static_assert(sizeof(map_header) == 8 + 4 + 4);

static_assert(offsetof(typed_map, header) == 0);
static_assert(offsetof(typed_map, ref) == kTypedMapRefOffset);
static_assert(offsetof(typed_map, slot) == kTypedMapSlotOffset);
static_assert(sizeof(typed_map) == 16 + 8 + 8);

static_assert(offsetof(map_iterator, bucket_index) == 0);
static_assert(offsetof(map_iterator, node) == 8);
static_assert(sizeof(map_iterator) == 16);

// The key hash: h = 5381, then h = h * 33 XOR c for each of the first 16
// bytes (stopping at the terminator), c being the byte as a signed 8-bit
// number widened to 32 bits, all modulo 2^32. REQUIRES: key terminated.
constexpr uint32_t map_hash(const char *key) {
  uint32_t h = kHashSeed;
  for (int i = 0; i < kHashedKeyBytes && key[i] != '\0'; ++i) {
    auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
    h = (h * 33u) ^ c;
  }
  return h;
}

// Offset of the value from the node's start for a key of len bytes:
// 24 + (len + 1 rounded up to a multiple of 8).
constexpr size_t node_value_offset(size_t len) { return kNodeKeyOffset + ((len + 1 + 7) & ~size_t{7}); }

}  // namespace tavo
