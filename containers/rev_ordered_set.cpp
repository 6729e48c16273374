// The reverse-ordered string set: a fixed-capacity array of pointers to
// strings stored back to front, kept sorted so that one binary search
// answers "is this stored" and "does one of the stored strings end this
// key".
//
// rev_ordered_set (24 bytes, little-endian, stored inside region dumps and
// possibly unaligned there, so every field goes through memcpy accessors):
//   OFFSET | SIZE | FIELD    | MEANING
//   0      | 8    | items    | array of capacity pointers; 0..count-1 used
//   8      | 4    | count    | strings stored
//   12     | 4    | capacity | slots of items, fixed at initialisation
//   16     | 8    | region   | region the array and strings come from, or null
//
// Invariants: items[0..count) point to terminated strings without inner
// zero bytes, in strictly ascending order under the signed byte comparison
// (a proper prefix sorts first); items[count..capacity) are null; count <=
// capacity <= kMaxSetCapacity. A key is never reversed at search time: it is
// read from its last byte backwards.

#include "tavo.h"

#include "util/unaligned.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tavo {

// The largest capacity whose array size (capacity x 8 bytes) fits in 32 bits.
inline constexpr uint32_t kMaxSetCapacity = UINT32_MAX / sizeof(void *);

inline constexpr size_t kSetItemsOffset = 0;
inline constexpr size_t kSetCountOffset = 8;
inline constexpr size_t kSetCapacityOffset = 8 + 4;
inline constexpr size_t kSetRegionOffset = 8 + 4 + 4;

static_assert(offsetof(rev_ordered_set, items) == kSetItemsOffset);
static_assert(offsetof(rev_ordered_set, count) == kSetCountOffset);
static_assert(offsetof(rev_ordered_set, capacity) == kSetCapacityOffset);
static_assert(offsetof(rev_ordered_set, region) == kSetRegionOffset);
static_assert(sizeof(rev_ordered_set) == 8 + 4 + 4 + 8);

}  // namespace tavo

namespace {

using tavo::bytes_of;
using tavo::load_at;
using tavo::load_ptr;
using tavo::store_at;
using tavo::store_ptr;

unsigned char *items_of(const void *set) { return load_ptr(bytes_of(set) + tavo::kSetItemsOffset); }
uint32_t count_of(const void *set) { return load_at<uint32_t>(bytes_of(set) + tavo::kSetCountOffset); }
uint32_t capacity_of(const void *set) { return load_at<uint32_t>(bytes_of(set) + tavo::kSetCapacityOffset); }
void *region_of(const void *set) { return load_ptr(bytes_of(set) + tavo::kSetRegionOffset); }
void set_count(void *set, uint32_t v) { store_at(bytes_of(set) + tavo::kSetCountOffset, v); }

// Entry i of an items array (the array may be unaligned inside a region).
const unsigned char *item_at(const unsigned char *items, uint32_t i) { return load_ptr(items + sizeof(void *) * i); }

// Allocation from the set's region, or from the heap without one. A region
// whose allocator was never prepared refuses (null, with its message).
void *set_alloc(void *region, size_t n) { return region != nullptr ? brp_malloc(region, n) : malloc(n); }
void set_free(void *region, void *p) {
  if (region != nullptr) {
    brp_free(region, p);
  } else {
    free(p);
  }
}

// Where the reversed key R stands against a stored string S.
enum class order {
  key_below,     // R sorts before S (a smaller byte, or R is a proper prefix of S)
  key_above,     // R sorts after S at a differing byte
  equal,         // S and R end together
  stored_prefix  // S ends first: S is a proper prefix of R, i.e. a suffix of the key
};

// Compares S with the key read from its end, bytes as signed 8-bit numbers.
order compare_reversed(const unsigned char *s, const unsigned char *key, uint32_t len) {
  for (uint32_t i = 0;; ++i) {
    if (s[i] == 0) return i == len ? order::equal : order::stored_prefix;
    if (i == len) return order::key_below;
    auto stored = static_cast<signed char>(s[i]);
    auto wanted = static_cast<signed char>(key[len - 1 - i]);
    if (wanted != stored) return wanted < stored ? order::key_below : order::key_above;
  }
}

// Binary search for the entry equal to key. Returns its index, or -1 with
// *insert_at set to the position where key would go.
int search_exact(const void *set, const unsigned char *key, uint32_t len, uint32_t *insert_at) {
  const unsigned char *items = items_of(set);
  uint32_t lo = 0;
  uint32_t hi = count_of(set);
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;  // (lo + hi) / 2 without overflow
    switch (compare_reversed(item_at(items, mid), key, len)) {
      case order::equal:
        return static_cast<int>(mid);
      case order::key_below:
        hi = mid;
        break;
      case order::key_above:
      case order::stored_prefix:
        lo = mid + 1;
        break;
    }
  }
  *insert_at = lo;
  return -1;
}

}  // namespace

void tavo_initialize_rev_ordered_set(rev_ordered_set *set, uint32_t capacity, void *region) {
  // Without a usable array the set has no slots: it stays empty and full, so
  // no entry can ever be counted without a string behind it.
  void *items = nullptr;
  if (capacity <= tavo::kMaxSetCapacity) {
    size_t bytes = sizeof(void *) * size_t{capacity};
    items = set_alloc(region, bytes);
    if (items != nullptr) memset(items, 0, bytes);
  }
  if (items == nullptr) capacity = 0;
  unsigned char *s = bytes_of(set);
  store_ptr(s + tavo::kSetItemsOffset, items);
  store_at(s + tavo::kSetCountOffset, uint32_t{0});
  store_at(s + tavo::kSetCapacityOffset, capacity);
  store_ptr(s + tavo::kSetRegionOffset, region);
}

int tavo_rev_ordered_set_insert(rev_ordered_set *set, const char *key, uint32_t len) {
  const auto *k = reinterpret_cast<const unsigned char *>(key);
  uint32_t at = 0;
  int found = search_exact(set, k, len, &at);
  if (found >= 0) return found;
  uint32_t count = count_of(set);
  if (count >= capacity_of(set)) return -1;
  // A zero byte would end the stored string early and break the order.
  if (len > 0 && memchr(k, 0, len) != nullptr) return -1;

  // Allocate before touching the array: a failure leaves the set as it was.
  auto *stored = static_cast<unsigned char *>(set_alloc(region_of(set), size_t{len} + 1));
  if (stored == nullptr) return -1;
  for (uint32_t i = 0; i < len; ++i) stored[i] = k[len - 1 - i];
  stored[len] = 0;

  unsigned char *items = items_of(set);
  memmove(items + sizeof(void *) * (size_t{at} + 1), items + sizeof(void *) * at,
          sizeof(void *) * size_t{count - at});
  store_ptr(items + sizeof(void *) * at, stored);
  set_count(set, count + 1);
  return static_cast<int>(at);
}

int tavo_rev_ordered_find(const rev_ordered_set *set, const char *key, uint32_t len) {
  uint32_t unused = 0;
  return search_exact(set, reinterpret_cast<const unsigned char *>(key), len, &unused);
}

// Stops at the first probe whose string is a suffix of the key; a suffix
// that lies off the search path is not found (see tavo.h).
int tavo_rev_ordered_find_partial(const rev_ordered_set *set, const char *key, uint32_t len) {
  const auto *k = reinterpret_cast<const unsigned char *>(key);
  const unsigned char *items = items_of(set);
  uint32_t lo = 0;
  uint32_t hi = count_of(set);
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    switch (compare_reversed(item_at(items, mid), k, len)) {
      case order::equal:
      case order::stored_prefix:
        return static_cast<int>(mid);
      case order::key_below:
        hi = mid;
        break;
      case order::key_above:
        lo = mid + 1;
        break;
    }
  }
  return -1;
}

void tavo_deallocated_rev_ordered_set(rev_ordered_set *set) {
  void *region = region_of(set);
  unsigned char *items = items_of(set);
  for (uint32_t count = count_of(set); count > 0; --count) {
    set_free(region, load_ptr(items + sizeof(void *) * (count - 1)));
    set_count(set, count - 1);
  }
  // A set whose initialisation failed has no array (and perhaps a region
  // that was never prepared, whose allocator would complain about null).
  if (items != nullptr) set_free(region, items);
}
