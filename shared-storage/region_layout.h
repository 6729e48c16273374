// The stored layout of a region: its 56-byte header and the 11-byte block
// headers that tile it, with the accessors every region operation uses.
//
// A region is a caller's piece of memory whose first byte is its handle.
// All integers are little-endian and nothing is aligned: block data
// addresses are odd as often as even, so every field is read and written
// through memcpy accessors (the region itself may start anywhere).
//
// Region header (brp_region_header), offset 0 of the region:
//
//   OFFSET | SIZE | FIELD           | MEANING
//   -------+------+-----------------+-----------------------------------------
//        0 |    4 | alloc_alg       | algorithm number; 0 is the only one
//        4 |    4 | magic           | 12345 once the region is prepared
//        8 |    8 | region_size     | size of the whole region, header included
//       16 |    8 | next_elem       | address of the block header where the
//          |      |                 | next search starts; 0 before the first
//       24 |    8 | pointers_table  | address of the pointer table's data, or 0
//       32 |    8 | requested_bytes | sum of the sizes asked of the search
//       40 |    8 | alloc_calls     | number of block searches
//       48 |    8 | pointers_count  | number of 8-byte slots of the table
//
// Block header (brp_block_header), directly followed by the block's data:
//
//   OFFSET | SIZE | FIELD  | MEANING
//   -------+------+--------+------------------------------------------------
//        0 |    2 | magic  | "BR"
//        2 |    8 | size   | number of data bytes (unaligned)
//       10 |    1 | status | 'U' in use, 'F' free
//
// Invariants: the first block header is at offset 56; each further block
// starts right after the data of the one before. A block exists at offset
// a when a < region_size, region_size - a > 11 and the bytes at a are "BR";
// a walk from block to successor stops at the first offset failing that.
// Blocks are named by offsets here, so no pointer arithmetic ever leaves the
// region; the header stores absolute addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/unaligned.h"

struct brp_region_header {
  uint32_t alloc_alg;
  uint32_t magic;
  uint64_t region_size;
  uint64_t next_elem;
  uint64_t pointers_table;
  uint64_t requested_bytes;
  uint64_t alloc_calls;
  uint64_t pointers_count;
};
static_assert(offsetof(brp_region_header, alloc_alg) == 0);
static_assert(offsetof(brp_region_header, magic) == 4);
static_assert(offsetof(brp_region_header, region_size) == 8);
static_assert(offsetof(brp_region_header, next_elem) == 16);
static_assert(offsetof(brp_region_header, pointers_table) == 24);
static_assert(offsetof(brp_region_header, requested_bytes) == 32);
static_assert(offsetof(brp_region_header, alloc_calls) == 40);
static_assert(offsetof(brp_region_header, pointers_count) == 48);
static_assert(sizeof(brp_region_header) == 4 + 4 + 6 * 8);

struct brp_block_header {
  unsigned char magic[2];
  unsigned char size[8];
  unsigned char status;
};
static_assert(offsetof(brp_block_header, magic) == 0);
static_assert(offsetof(brp_block_header, size) == 2);
static_assert(offsetof(brp_block_header, status) == 10);
static_assert(sizeof(brp_block_header) == 2 + 8 + 1);

namespace tavo {

inline constexpr uint32_t kRegionMagic = 12345;
inline constexpr uint64_t kRegionHeaderSize = sizeof(brp_region_header);
inline constexpr uint64_t kBlockHeaderSize = sizeof(brp_block_header);
inline constexpr uint64_t kFirstBlock = kRegionHeaderSize;                  // 56
inline constexpr uint64_t kFirstData = kFirstBlock + kBlockHeaderSize;      // 67
inline constexpr uint64_t kMinRegionSize = kFirstData + 1;                  // 68
inline constexpr unsigned char kStatusUsed = 'U';
inline constexpr unsigned char kStatusFree = 'F';

// The region's little-endian 64- and 32-bit fields at any address (the host
// is little-endian), through the unaligned accessors.
inline uint64_t load_u64(const unsigned char *at) { return load_at<uint64_t>(at); }
inline void store_u64(unsigned char *at, uint64_t v) { store_at(at, v); }
inline uint32_t load_u32(const unsigned char *at) { return load_at<uint32_t>(at); }
inline void store_u32(unsigned char *at, uint32_t v) { store_at(at, v); }

inline unsigned char *bytes(void *region) { return static_cast<unsigned char *>(region); }
inline const unsigned char *bytes(const void *region) {
  return static_cast<const unsigned char *>(region);
}

// Region header fields, by offset.
#define TAVO_HDR(field) offsetof(brp_region_header, field)
inline uint64_t hdr_get(const unsigned char *r, size_t off) { return load_u64(r + off); }
inline void hdr_set(unsigned char *r, size_t off, uint64_t v) { store_u64(r + off, v); }
inline uint64_t region_size_of(const unsigned char *r) { return hdr_get(r, TAVO_HDR(region_size)); }
inline bool region_is_prepared(const unsigned char *r) {
  return load_u32(r + TAVO_HDR(magic)) == kRegionMagic;
}

// Block header fields, by the block's offset in the region.
inline uint64_t block_size(const unsigned char *r, uint64_t blk) { return load_u64(r + blk + 2); }
inline void set_block_size(unsigned char *r, uint64_t blk, uint64_t size) {
  store_u64(r + blk + 2, size);
}
inline unsigned char block_status(const unsigned char *r, uint64_t blk) { return r[blk + 10]; }
inline void set_block_status(unsigned char *r, uint64_t blk, unsigned char s) { r[blk + 10] = s; }
inline void write_block(unsigned char *r, uint64_t blk, uint64_t size, unsigned char status) {
  r[blk] = 'B';
  r[blk + 1] = 'R';
  set_block_size(r, blk, size);
  set_block_status(r, blk, status);
}

// True when a block exists at offset blk of a region of region_size bytes.
inline bool block_at(const unsigned char *r, uint64_t region_size, uint64_t blk) {
  return blk < region_size && region_size - blk > kBlockHeaderSize && r[blk] == 'B' &&
         r[blk + 1] == 'R';
}

// The offset right after blk's data, where its successor would start; a size
// that runs past the region's end gives region_size (no block there).
inline uint64_t after_block(const unsigned char *r, uint64_t region_size, uint64_t blk) {
  uint64_t size = block_size(r, blk);
  uint64_t room = region_size - blk - kBlockHeaderSize;  // REQUIRES: block_at(blk)
  return size > room ? region_size : blk + kBlockHeaderSize + size;
}

// Offset of the block whose data starts at address p, or region_size when p
// is no data address inside the region: below the first block (result
// kBelowRegion) or too close to / past the end. Reads nothing.
inline constexpr uint64_t kBelowRegion = ~uint64_t{0};
inline uint64_t block_of_data(const unsigned char *r, uint64_t region_size, const void *p) {
  uintptr_t base = reinterpret_cast<uintptr_t>(r);
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (a < base + kFirstData) return kBelowRegion;
  uint64_t blk = a - base - kBlockHeaderSize;
  if (blk >= region_size || region_size - blk <= kBlockHeaderSize) return region_size;
  return blk;
}

}  // namespace tavo
