// The pointer table of a region: an ordinary block whose data holds
// pointers_count slots of 8 bytes, each an absolute address or 0. Readers
// of a dumped region find its root structures through these slots.
//
// Invariant: pointers_table is 0, or the data address of a block holding
// pointers_count slots; it is made once and never replaced.

#include "tavo.h"

#include "shared-storage/region_alloc.h"
#include "shared-storage/region_layout.h"

#include <cstring>

using namespace tavo;

namespace {

// Address of slot i, or null when the region has no table or no such slot.
unsigned char *slot_address(const unsigned char *r, uint64_t i) {
  uint64_t table = hdr_get(r, TAVO_HDR(pointers_table));
  if (table == 0 || i >= hdr_get(r, TAVO_HDR(pointers_count))) return nullptr;
  return reinterpret_cast<unsigned char *>(table) + i * 8;
}

}  // namespace

int brp_make_pointers_table_1(void *region, uint64_t count) {
  unsigned char *r = bytes(region);
  if (hdr_get(r, TAVO_HDR(pointers_table)) != 0) return 0;
  // The byte count is a signed 32-bit product: 2^28 slots or more never fit.
  void *table = count < (uint64_t{1} << 28) ? region_search(r, count * 8) : nullptr;
  if (table == nullptr) {
    hdr_set(r, TAVO_HDR(pointers_table), 0);
    return 1;
  }
  memset(table, 0, count * 8);
  hdr_set(r, TAVO_HDR(pointers_table), reinterpret_cast<uintptr_t>(table));
  hdr_set(r, TAVO_HDR(pointers_count), count);
  return 0;
}

void *brp_get_pointer_with_number_1(const void *region, uint64_t i) {
  unsigned char *slot = slot_address(bytes(region), i);
  return slot != nullptr ? reinterpret_cast<void *>(load_u64(slot)) : nullptr;
}

void brp_set_pointer_to_number_1(void *region, uint64_t i, const void *address) {
  unsigned char *slot = slot_address(bytes(region), i);
  if (slot != nullptr) store_u64(slot, reinterpret_cast<uintptr_t>(address));
}
