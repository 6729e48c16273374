// The region allocator, algorithm 0: preparation, the block search, and the
// implementation forms of allocate, zero-allocate, resize and free.
//
// Design: the blocks tile the region from offset 56 (region_layout.h). The
// search is next-fit: it starts at next_elem, walks forward, wraps once to
// the first block and gives up when it is back at its stop mark. Free
// blocks are merged only by the search, only forward, and only when the
// current free block is too small; freeing never merges, so filling a fresh
// region costs constant time per allocation.
//
// Invariants kept here: next_elem is 0 or the address of an existing block
// header (never of one a merge absorbed); requested_bytes and alloc_calls
// count every search, failed ones too.

#include "tavo.h"

#include "shared-storage/region_alloc.h"
#include "shared-storage/region_layout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace tavo;

namespace {

// The first allocation of a fresh region: one block at offset 56 and, when
// more than a header's worth is left, one free block after it.
void *first_allocation(unsigned char *r, uint64_t size, uint64_t n) {
  uint64_t avail = size - kFirstData;
  if (n > avail) return nullptr;
  write_block(r, kFirstBlock, n, kStatusUsed);
  uint64_t next = kFirstBlock;
  if (avail - n > kBlockHeaderSize) {
    next = kFirstData + n;
    write_block(r, next, avail - n - kBlockHeaderSize, kStatusFree);
  }  // else the at most 11 bytes after the block belong to no block
  hdr_set(r, TAVO_HDR(next_elem), reinterpret_cast<uintptr_t>(r + next));
  return r + kFirstData;
}

// Marks the free block blk (size >= n) used, splitting off the rest when it
// can hold a header and at least one byte, moves next_elem past it and
// returns its data address.
void *take_block(unsigned char *r, uint64_t size, uint64_t blk, uint64_t n) {
  uint64_t have = block_size(r, blk);
  if (have - n > kBlockHeaderSize) {
    set_block_size(r, blk, n);
    write_block(r, blk + kBlockHeaderSize + n, have - n - kBlockHeaderSize, kStatusFree);
  }
  set_block_status(r, blk, kStatusUsed);
  uint64_t next = after_block(r, size, blk);
  if (!block_at(r, size, next)) next = kFirstBlock;
  hdr_set(r, TAVO_HDR(next_elem), reinterpret_cast<uintptr_t>(r + next));
  return r + blk + kBlockHeaderSize;
}

// Absorbs the free blocks directly after the free block blk into it.
// Returns true when at least one was absorbed; a next_elem naming an
// absorbed block is moved to blk.
bool merge_forward(unsigned char *r, uint64_t size, uint64_t blk) {
  uint64_t grown = block_size(r, blk);
  uintptr_t next_elem = hdr_get(r, TAVO_HDR(next_elem));
  bool absorbed = false;
  for (;;) {
    uint64_t next = after_block(r, size, blk);
    if (!block_at(r, size, next) || block_status(r, next) != kStatusFree) break;
    if (next_elem == reinterpret_cast<uintptr_t>(r + next)) {
      next_elem = reinterpret_cast<uintptr_t>(r + blk);
      hdr_set(r, TAVO_HDR(next_elem), next_elem);
    }
    grown += block_size(r, next) + kBlockHeaderSize;
    set_block_size(r, blk, grown);
    absorbed = true;
  }
  return absorbed;
}

// Fills the data of the block at blk with zero, never past the region end.
void zero_data(unsigned char *r, uint64_t size, uint64_t blk) {
  uint64_t end = after_block(r, size, blk);
  uint64_t data = blk + kBlockHeaderSize;
  if (end > data) memset(r + data, 0, end - data);
}

// The bytes of blk's data that lie inside the region (its size, unless the
// header is damaged).
uint64_t data_bytes(const unsigned char *r, uint64_t size, uint64_t blk) {
  return after_block(r, size, blk) - blk - kBlockHeaderSize;
}

}  // namespace

namespace tavo {

void *region_search(unsigned char *r, uint64_t n) {
  hdr_set(r, TAVO_HDR(requested_bytes), hdr_get(r, TAVO_HDR(requested_bytes)) + n);
  hdr_set(r, TAVO_HDR(alloc_calls), hdr_get(r, TAVO_HDR(alloc_calls)) + 1);
  uint64_t size = region_size_of(r);
  uintptr_t next_elem = hdr_get(r, TAVO_HDR(next_elem));
  if (next_elem == 0) return first_allocation(r, size, n);

  uintptr_t base = reinterpret_cast<uintptr_t>(r);
  uint64_t cur = next_elem >= base ? next_elem - base : size;
  if (!block_at(r, size, cur)) {
    if (!block_at(r, size, kFirstBlock)) return nullptr;
    cur = kFirstBlock;
  }
  uint64_t stop = cur;
  // A stop mark on the chain is met again within one wrap; a second wrap
  // means a damaged region whose next_elem names no block of the chain.
  int wraps = 0;
  for (;;) {
    if (block_status(r, cur) == kStatusFree) {
      if (block_size(r, cur) < n && merge_forward(r, size, cur)) {
        stop = cur;
        wraps = 0;
      }
      if (block_size(r, cur) >= n) return take_block(r, size, cur, n);
    }
    uint64_t next = after_block(r, size, cur);
    if (!block_at(r, size, next)) {
      next = kFirstBlock;
      if (++wraps > 1) return nullptr;
    }
    if (next == stop) return nullptr;
    cur = next;
  }
}

BlockCheck check_block(const unsigned char *r, const void *p, uint64_t *blk) {
  uint64_t size = region_size_of(r);
  uint64_t at = block_of_data(r, size, p);
  if (at == kBelowRegion || at == size) return BlockCheck::kOutside;
  if (r[at] != 'B' || r[at + 1] != 'R') return BlockCheck::kGarbage;
  if (block_status(r, at) == kStatusFree) return BlockCheck::kFreed;
  *blk = at;
  return BlockCheck::kOk;
}

void report_block_check(BlockCheck c, const void *p) {
  switch (c) {
    case BlockCheck::kOutside: fprintf(stderr, "%p corrupted, out of storage\n", p); break;
    case BlockCheck::kGarbage: fprintf(stderr, "%p is garbage\n", p); break;
    case BlockCheck::kFreed: fprintf(stderr, "%p is freed earlier\n", p); break;
    case BlockCheck::kOk: break;
  }
}

}  // namespace tavo

int brp_malloc_init_1(void *region, uint64_t size, int alg) {
  if (size < kMinRegionSize) return -1;
  unsigned char *r = bytes(region);
  if (region_is_prepared(r)) return 0;
  memset(r, 0, size);
  store_u32(r + TAVO_HDR(alloc_alg), static_cast<uint32_t>(alg));
  store_u32(r + TAVO_HDR(magic), kRegionMagic);
  hdr_set(r, TAVO_HDR(region_size), size);
  return 0;
}

int brp_malloc_init2(void *region, uint64_t size) { return brp_malloc_init_1(region, size, 0); }
int brp_malloc_init3(void *region, uint64_t size) { return brp_malloc_init_1(region, size, 0); }

int brp_get_alloc_alg(const void *region) {
  const unsigned char *r = bytes(region);
  return region_is_prepared(r) ? static_cast<int>(load_u32(r + TAVO_HDR(alloc_alg))) : -1;
}

uint64_t brp_get_region_size_1(const void *region) {
  const unsigned char *r = bytes(region);
  return region_is_prepared(r) ? region_size_of(r) : 0;
}

void *brp_malloc_1(void *region, uint64_t size) { return region_search(bytes(region), size); }

void *brp_calloc_1(void *region, uint32_t count, uint32_t elem_size) {
  uint64_t n = uint64_t{count} * elem_size;
  if (n > INT32_MAX) return nullptr;  // the count is a signed 32-bit product
  unsigned char *r = bytes(region);
  void *p = region_search(r, n);
  if (p != nullptr) memset(p, 0, n);
  return p;
}

void brp_free_1(void *region, void *p) {
  if (p == nullptr) return;
  unsigned char *r = bytes(region);
  uint64_t blk;
  BlockCheck c = check_block(r, p, &blk);
  if (c != BlockCheck::kOk) return report_block_check(c, p);
  set_block_status(r, blk, kStatusFree);
}

void brp_free_null_1(void *region, void *p) {
  if (p == nullptr) return;
  unsigned char *r = bytes(region);
  uint64_t blk;
  BlockCheck c = check_block(r, p, &blk);
  if (c != BlockCheck::kOk) {
    report_block_check(c, p);
    abort();
  }
  zero_data(r, region_size_of(r), blk);
  set_block_status(r, blk, kStatusFree);
}

void *brp_realloc_1(void *region, void *p, uint64_t size) {
  unsigned char *r = bytes(region);
  if (p == nullptr) return region_search(r, size);
  uint64_t blk;
  BlockCheck c = check_block(r, p, &blk);
  if (c != BlockCheck::kOk) {
    report_block_check(c, p);
    return nullptr;
  }
  void *moved = region_search(r, size);
  if (moved == nullptr) return nullptr;
  uint64_t old = data_bytes(r, region_size_of(r), blk);
  memmove(moved, p, old < size ? old : size);
  c = check_block(r, p, &blk);
  if (c != BlockCheck::kOk) {
    report_block_check(c, p);
    return moved;
  }
  set_block_status(r, blk, kStatusFree);
  return moved;
}

void *brp_realloc_null_1(void *region, void *p, uint64_t size) {
  unsigned char *r = bytes(region);
  // The size is a signed 32-bit value: 2^31 or more widens to a huge request.
  uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(size)));
  if (p == nullptr) {
    void *fresh = region_search(r, n);
    if (fresh != nullptr) memset(fresh, 0, n);
    return fresh;
  }
  uint64_t blk;
  BlockCheck c = check_block(r, p, &blk);
  if (c != BlockCheck::kOk) {
    report_block_check(c, p);
    return nullptr;
  }
  void *moved = region_search(r, n);
  if (moved == nullptr) return nullptr;
  memset(moved, 0, n);
  uint64_t old = data_bytes(r, region_size_of(r), blk);
  memmove(moved, p, old < n ? old : n);
  c = check_block(r, p, &blk);
  if (c != BlockCheck::kOk) {
    report_block_check(c, p);
    abort();
  }
  zero_data(r, region_size_of(r), blk);
  set_block_status(r, blk, kStatusFree);
  return moved;
}
