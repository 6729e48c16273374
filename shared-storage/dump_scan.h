// The twin scan that finds a region's pointer fields (template body of
// scan_pointer_fields, declared in dump_format.h).
//
// The region and its twin hold the same structures built the same way at
// different addresses, so they differ exactly in the bytes of fields that
// hold addresses into their own region. At each differing byte the scan
// tries the field starts pos, pos-1, ..., pos-6: a pointer's low bytes can
// be equal in both (when both regions start at page boundaries, say), so
// its first differing byte may lie up to six bytes into it. A start
// qualifies when its 8 bytes, read from the region (never from the twin),
// are an address inside the region; the scan then resumes after the field.
#pragma once

#include "shared-storage/region_layout.h"

namespace tavo {

template <class Visit>
void scan_pointer_fields(const unsigned char *r, const unsigned char *twin, uint64_t size,
                         Visit visit) {
  const uint64_t base = reinterpret_cast<uintptr_t>(r);
  uint64_t pos = 0;
  while (pos < size) {
    // Equal runs are skipped a word at a time.
    while (size - pos >= 8 && load_u64(r + pos) == load_u64(twin + pos)) pos += 8;
    if (pos >= size) break;
    if (r[pos] == twin[pos]) {
      ++pos;
      continue;
    }
    bool found = false;
    for (uint64_t back = 0; back <= 6 && back <= pos; ++back) {
      uint64_t c = pos - back;
      if (size < 8 || c > size - 8) continue;
      uint64_t v = load_u64(r + c);
      if (v >= base && v - base < size) {
        visit(c, v - base);
        pos = c + 8;
        found = true;
        break;
      }
    }
    if (!found) ++pos;
  }
}

}  // namespace tavo
