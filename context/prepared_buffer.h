// The prepared request data table (internal view for tests).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

inline constexpr int kPreparedEntries = 100;
inline constexpr int kPreparedRequestEntries = 80;
inline constexpr size_t kPreparedEntrySize = 4096;

// Invariants: 0 <= prepared_fixed <= prepared_count <= prepared_high <= 100,
// and the request part (entries below prepared_fixed) holds at most 80
// entries; the last byte of every entry is never written, so every entry is
// terminated. Every byte of entry i at or after prepared_written[i] is zero,
// and prepared_written[i] is 0 for every entry at or above prepared_high
// (none has been written since the last clear). So an add pads only over
// the bytes the entry's previous string left, and a clear zeroes only the
// bytes written since the last clear, instead of 4 KiB per entry (and the
// whole 400 KiB table) on every request; the bytes a reader sees are those
// of padding and clearing in full.
struct prepared_state {
  char prepared_entries[kPreparedEntries][kPreparedEntrySize];
  int32_t prepared_count;
  int32_t prepared_fixed;
  int32_t prepared_high;                         // entries written since the last clear
  uint16_t prepared_written[kPreparedEntries];  // per entry: bytes that may be non-zero
};
static_assert(kPreparedEntrySize - 1 <= UINT16_MAX);
static_assert(offsetof(prepared_state, prepared_entries) == 0);
static_assert(offsetof(prepared_state, prepared_count) == 100 * 4096);
static_assert(offsetof(prepared_state, prepared_fixed) == 100 * 4096 + 4);
static_assert(offsetof(prepared_state, prepared_high) == 100 * 4096 + 4 + 4);
static_assert(offsetof(prepared_state, prepared_written) == 100 * 4096 + 4 + 4 + 4);
static_assert(sizeof(prepared_state) == 100 * 4096 + 4 + 4 + 4 + 100 * 2);

extern prepared_state g_prepared;

}  // namespace tavo
