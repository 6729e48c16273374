// The fixed parameter slots of the current hooked call: one process-wide
// block in static storage that the caller fills through the *_new appends
// and that every check of the engine reads in place.
//
// Layout of the block (host byte order, natural alignment):
//
//   OFFSET | SIZE      | FIELD         | MEANING
//   0      | 11 * 1035 | param_slots   | ten value slots, then the name slot
//   11388  | 10 * 4    | param_lengths | recorded length per value slot
//   11428  | 4         | param_count   | value slots in use, 0..10
//
// (three padding bytes after param_slots align param_lengths). A slot is
//
//   OFFSET | SIZE | FIELD  | MEANING
//   0      | 8    | prefix | "PHPFP_A=" .. "PHPFP_J="
//   8      | 1027 | text   | the value text, NUL-terminated
//
// and the name slot holds "PHPFP_NAM=" in its first 10 bytes; nothing
// writes it.
//
// Invariants:
//  - slots 0 .. param_count - 1 are in use, filled in order;
//  - an append writes at most text[0..1024]; text[1025] and text[1026] are
//    never written and stay 0, so every text is terminated inside its slot;
//  - texts and lengths of slots no longer in use keep their old contents.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

inline constexpr int kParamSlotCount = 10;
inline constexpr size_t kParamPrefixSize = 8;                       // "PHPFP_A="
inline constexpr size_t kParamTextSize = 1024 + 1 + 2;              // value, NUL, 2 guard bytes
inline constexpr size_t kParamSlotSize = kParamPrefixSize + kParamTextSize;  // 1035
inline constexpr uint64_t kParamMaxValue = 1024;                    // longest value kept
inline constexpr int32_t kParamCutLength = 1023;                    // recorded length of a cut value

struct param_slot {
  char prefix[kParamPrefixSize];
  char text[kParamTextSize];
};
static_assert(offsetof(param_slot, prefix) == 0);
static_assert(offsetof(param_slot, text) == 8);
static_assert(sizeof(param_slot) == 1035);

struct param_block {
  param_slot param_slots[kParamSlotCount + 1];  // the last is the name slot
  int32_t param_lengths[kParamSlotCount];
  int32_t param_count;
};
static_assert(offsetof(param_block, param_slots) == 0);
static_assert(offsetof(param_block, param_lengths) == 11 * 1035 + 3);
static_assert(offsetof(param_block, param_count) == 11388 + 10 * 4);
static_assert(sizeof(param_block) == 11432);

// The one block. The engine reads it directly; only the appends and
// tavo_free_func_params_new write it.
extern param_block g_params;

// The value text of slot i. REQUIRES: 0 <= i < kParamSlotCount.
inline const char *param_text(int i) { return g_params.param_slots[i].text; }

// The recorded length of slot i. REQUIRES: 0 <= i < kParamSlotCount.
inline int32_t param_length(int i) { return g_params.param_lengths[i]; }

// The number of slots in use, 0..10.
inline int param_count() { return g_params.param_count; }

// Returns the block to its process-start state (prefixes written, every
// other byte zero). For tests; the library itself never calls it.
void param_slots_reset();

}  // namespace tavo
