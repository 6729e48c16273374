// Read-only views of a region: the block walk, free and used sums, the next
// search start, the size estimate and two renderings of the block list.
// Nothing here changes a region, and nothing inside the library calls these;
// they serve the producers and inspectors of regions.
//
// Every walk follows the block rule of region_layout.h and ends at the first
// offset where no block exists, so a damaged region is never read past its
// region_size.

#include "tavo.h"

#include "shared-storage/region_layout.h"

#include <cstdio>

using namespace tavo;

namespace {

// Sum of the sizes of the blocks with the given status. The first block is
// read without testing its "BR": in a region without allocations it is all
// zero there and adds nothing.
uint64_t sum_status(const unsigned char *r, unsigned char status) {
  uint64_t size = region_size_of(r);
  uint64_t sum = block_status(r, kFirstBlock) == status ? block_size(r, kFirstBlock) : 0;
  for (uint64_t b = after_block(r, size, kFirstBlock); block_at(r, size, b);
       b = after_block(r, size, b)) {
    if (block_status(r, b) == status) sum += block_size(r, b);
  }
  return sum;
}

bool algorithm_0(const void *region, const char *message) {
  if (brp_get_alloc_alg(region) == 0) return true;
  fputs(message, stderr);
  return false;
}

}  // namespace

void *brp_get_next_region_info_1(const void *region, const void *p, uint64_t *header) {
  unsigned char *r = const_cast<unsigned char *>(bytes(region));
  uint64_t size = region_size_of(r);
  uint64_t answer = kFirstBlock;
  if (p == nullptr) {
    if (!block_at(r, size, kFirstBlock)) {
      *header = 1;
      return nullptr;
    }
  } else {
    uint64_t blk = block_of_data(r, size, p);
    if (blk == kBelowRegion || !block_at(r, size, blk)) {
      *header = 1;
      return nullptr;
    }
    uint64_t next = after_block(r, size, blk);
    if (block_at(r, size, next)) answer = next;
  }
  *header = reinterpret_cast<uintptr_t>(r + answer);
  return r + answer + kBlockHeaderSize;
}

void *brp_get_next_elem_1(const void *region) {
  return reinterpret_cast<void *>(hdr_get(bytes(region), TAVO_HDR(next_elem)));
}

uint64_t brp_get_free_1(const void *region) { return sum_status(bytes(region), kStatusFree); }
uint64_t brp_get_inuse_1(const void *region) { return sum_status(bytes(region), kStatusUsed); }

void brp_return_allocation_picture_1(const void *region, char *buf, uint64_t len) {
  const unsigned char *r = bytes(region);
  uint64_t size = region_size_of(r);
  if (!block_at(r, size, kFirstBlock)) {
    puts("Incorrect data");
    return;
  }
  // Lengths below 2 leave no room for a status: at most an empty string.
  if (len < 2) {
    if (len == 1) buf[0] = '\0';
    return;
  }
  uint64_t n = 0;
  buf[n++] = static_cast<char>(block_status(r, kFirstBlock));
  for (uint64_t b = after_block(r, size, kFirstBlock); block_at(r, size, b) && n < len - 2;
       b = after_block(r, size, b)) {
    buf[n++] = static_cast<char>(block_status(r, b));
  }
  buf[n] = '\0';
}

int brp_return_allocation_stdout_1(const void *region) {
  const unsigned char *r = bytes(region);
  uint64_t size = region_size_of(r);
  if (!block_at(r, size, kFirstBlock)) {
    puts("Incorrect data");
    return 0;
  }
  uint64_t data = 0, dirty = kRegionHeaderSize;
  int number = 0;
  for (uint64_t b = kFirstBlock; block_at(r, size, b); b = after_block(r, size, b)) {
    uint64_t n = block_size(r, b);
    printf("%d) STATUS %c SIZE %lu ST %lu DC %lu\n", ++number, block_status(r, b),
           static_cast<unsigned long>(n), static_cast<unsigned long>(kRegionHeaderSize),
           static_cast<unsigned long>(kBlockHeaderSize));
    data += n;
    dirty += n + kBlockHeaderSize;
  }
  printf("----> SIZE %lu DIRTY %lu\n", static_cast<unsigned long>(data),
         static_cast<unsigned long>(dirty));
  return 0;
}

uint64_t brp_summary_allocation_size(const void *region) {
  const unsigned char *r = bytes(region);
  return kRegionHeaderSize + hdr_get(r, TAVO_HDR(requested_bytes)) +
         kBlockHeaderSize * (hdr_get(r, TAVO_HDR(alloc_calls)) + 1);
}

void *brp_get_next_region_info(const void *region, const void *p, uint64_t *header) {
  if (!algorithm_0(region, "brp_get_next_region_info was used without init of array\n")) {
    return nullptr;
  }
  return brp_get_next_region_info_1(region, p, header);
}

void *brp_get_next_elem(const void *region) {
  if (!algorithm_0(region, "brp_get_next_elem was used without init of array\n")) return nullptr;
  return brp_get_next_elem_1(region);
}

uint64_t brp_get_free(const void *region) {
  if (!algorithm_0(region, "brp_get_free was used without init of array\n")) return 0;
  return brp_get_free_1(region);
}

uint64_t brp_get_inuse(const void *region) {
  if (!algorithm_0(region, "brp_get_inuse was used without init of array\n")) return 0;
  return brp_get_inuse_1(region);
}

void brp_return_allocation_picture(const void *region, char *buf, uint64_t len) {
  if (algorithm_0(region, "brp_return_allocation_picture was used without init of array\n")) {
    brp_return_allocation_picture_1(region, buf, len);
  }
}

int brp_return_allocation_stdout(const void *region) {
  if (!algorithm_0(region, "brp_return_allocation_stdout was used without init of array\n")) {
    return 0;
  }
  return brp_return_allocation_stdout_1(region);
}
