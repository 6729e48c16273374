// Internal interface of the region allocator shared by its files: the block
// search and the check of a caller's data address.
#pragma once

#include <cstdint>

namespace tavo {

// Searches a block of n data bytes in the prepared region r (next-fit with
// forward merging, see region_alloc.cpp). Counts the request first, also
// when it fails. Returns the block's data address, or null when none fits.
void *region_search(unsigned char *r, uint64_t n);

// What a data address given to free or resize turned out to be.
enum class BlockCheck { kOk, kOutside, kGarbage, kFreed };

// Checks that p is the data address of a block in use in the prepared region
// r; on kOk stores the block header's offset in *blk. Reads only region
// bytes: an address below the first block or too close to / past the end is
// kOutside without being read.
BlockCheck check_block(const unsigned char *r, const void *p, uint64_t *blk);

// Writes the message for a failed check to standard error.
void report_block_check(BlockCheck c, const void *p);

}  // namespace tavo
