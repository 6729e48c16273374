// The fixed-slot parameter interface (the *_new operations) over the one
// process-wide block declared in param_slots.h.
//
// An append copies the value in the manner of strncpy: the bytes before the
// first NUL, NUL-padded to the copied size. For a value of length n <= 1024
// the copied size is n + 1 (the value and its terminator); for a longer one
// it is the first 1024 bytes, the byte after them is left alone and the
// recorded length is 1023. No byte of the value at or beyond its given
// length is read, so a value that is not terminated right at its length is
// still read safely; for a terminated value the result is the same as
// copying n + 1 bytes with strncpy.

#include "context/param_slots.h"

#include <cstring>

#include "tavo.h"

namespace tavo {

namespace {

constexpr param_block initial_param_block() {
  param_block block{};
  for (int i = 0; i < kParamSlotCount; ++i) {
    constexpr char kPrefix[] = "PHPFP_?=";
    for (size_t k = 0; k < kParamPrefixSize; ++k) block.param_slots[i].prefix[k] = kPrefix[k];
    block.param_slots[i].prefix[6] = static_cast<char>('A' + i);
  }
  // "PHPFP_NAM=": ten characters, so the last two lie in the text area.
  constexpr char kName[] = "PHPFP_NAM=";
  param_slot &name = block.param_slots[kParamSlotCount];
  for (size_t k = 0; k < kParamPrefixSize; ++k) name.prefix[k] = kName[k];
  name.text[0] = kName[8];
  name.text[1] = kName[9];
  return block;
}

// Copies value into slot i and records its length. REQUIRES: 0 <= i < 10.
void store_param(int i, const char *value, uint64_t length) {
  char *text = g_params.param_slots[i].text;
  size_t copied = length <= kParamMaxValue ? static_cast<size_t>(length) : kParamMaxValue;
  size_t kept = value != nullptr ? strnlen(value, copied) : 0;
  size_t padded = length <= kParamMaxValue ? copied + 1 : copied;
  memcpy(text, value != nullptr ? value : "", kept);
  memset(text + kept, 0, padded - kept);
  g_params.param_lengths[i] =
      length <= kParamMaxValue ? static_cast<int32_t>(length) : kParamCutLength;
}

int append_param(const char *value, uint64_t length) {
  int i = g_params.param_count;
  if (i >= kParamSlotCount) return -1;
  store_param(i, value, length);
  g_params.param_count = i + 1;
  return 0;
}

// The slot at *position when it is in use, else null with *position = -1
// and *length = 0. advance says whether a found slot moves *position on.
const char *read_param(int *position, int *length, bool advance) {
  int i = *position;
  if (i < 0 || i >= g_params.param_count || i >= kParamSlotCount) {
    *position = -1;
    *length = 0;
    return nullptr;
  }
  *length = g_params.param_lengths[i];
  if (advance) *position = i + 1;
  return g_params.param_slots[i].text;
}

}  // namespace

constinit param_block g_params = initial_param_block();

void param_slots_reset() { g_params = initial_param_block(); }

}  // namespace tavo

using tavo::g_params;

int tavo_add_func_param_new(const char *value, uint64_t length) {
  return tavo::append_param(value, length);
}

int tavo_add_func_param_value_new(const char *value, uint64_t length) {
  return tavo::append_param(value, length);
}

int tavo_add_func_param_value_add_new(const char *value, uint64_t length) {
  return tavo::append_param(value, length);
}

void tavo_free_func_params_new(void) { g_params.param_count = 0; }

const char *tavo_get_params_new(int *position, int *length) {
  return tavo::read_param(position, length, true);
}

const char *tavo_get_params_index_new(int *position, int *length) {
  return tavo::read_param(position, length, false);
}

int tavo_get_params_new_numb(void) { return g_params.param_count; }

const char *tavo_get_params_new_raw(int slot) {
  if (slot < 0 || slot >= tavo::kParamSlotCount || slot >= g_params.param_count) return nullptr;
  return g_params.param_slots[slot].prefix;
}

int tavo_get_params_flags(const char *info) {
  return static_cast<signed char>(info[2]) - '0';
}

uint32_t tavo_make_anyop_old(uint32_t a, uint32_t b) {
  return (b << 24) | ((a & 0xFFu) << 16) | 1u;
}
