// The guarded forms of the region operations and the copies built on them.
//
// A guarded form asks brp_get_alloc_alg which algorithm the region was
// prepared for and calls the implementation form only for algorithm 0, the
// only one there is. Anything else, an unprepared region included, gets a
// fixed message on standard error and the operation's failure value.

#include "tavo.h"

#include "shared-storage/region_layout.h"

#include <cstdio>
#include <cstring>

namespace {

// True when region runs algorithm 0; otherwise writes message (if any) to
// standard error.
bool algorithm_0(const void *region, const char *message) {
  if (brp_get_alloc_alg(region) == 0) return true;
  if (message != nullptr) fputs(message, stderr);
  return false;
}

// Lengths of copies travel as signed 32-bit counts.
constexpr uint64_t kMaxCopyCount = INT32_MAX;

}  // namespace

void *brp_malloc(void *region, uint64_t size) {
  if (!algorithm_0(region, "malloc was used without init of array\n")) return nullptr;
  return brp_malloc_1(region, size);
}

void *brp_calloc(void *region, uint32_t count, uint32_t elem_size) {
  if (!algorithm_0(region, "calloc was used without init of array\n")) return nullptr;
  return brp_calloc_1(region, count, elem_size);
}

void *brp_realloc(void *region, void *p, uint64_t size) {
  if (!algorithm_0(region, "realloc was used without init of array\n")) return nullptr;
  return brp_realloc_1(region, p, size);
}

void *brp_realloc_null(void *region, void *p, uint64_t size) {
  if (!algorithm_0(region, "realloc_null was used without init of array\n")) return nullptr;
  return brp_realloc_null_1(region, p, size);
}

void brp_free(void *region, void *p) {
  if (algorithm_0(region, "free was used without init of array\n")) brp_free_1(region, p);
}

void brp_free_null(void *region, void *p) {
  if (algorithm_0(region, "free_null was used without init of array\n")) brp_free_null_1(region, p);
}

int brp_make_pointers_table(void *region, uint64_t count) {
  if (!algorithm_0(region, "brp_make_pointers_table was used without init of array\n")) return 1;
  return brp_make_pointers_table_1(region, count);
}

void *brp_get_pointer_with_number(const void *region, uint64_t i) {
  if (!algorithm_0(region, "brp_get_pointer_with_number was used without init of array\n")) {
    return nullptr;
  }
  return brp_get_pointer_with_number_1(region, i);
}

void brp_set_pointer_to_number(void *region, uint64_t i, const void *address) {
  if (algorithm_0(region, "brp_set_pointer_to_number was used without init of array\n")) {
    brp_set_pointer_to_number_1(region, i, address);
  }
}

uint64_t brp_get_region_size(const void *region) {
  if (!algorithm_0(region, nullptr)) return 0;
  return brp_get_region_size_1(region);
}

char *brp_strdup(void *region, const char *s) {
  uint64_t n = strlen(s) + 1;
  if (n > kMaxCopyCount) return nullptr;
  char *copy = static_cast<char *>(brp_calloc(region, static_cast<uint32_t>(n), 1));
  if (copy != nullptr) memcpy(copy, s, n);
  return copy;
}

char *brp_strndup(void *region, const char *s, uint64_t max_len) {
  uint64_t k = strnlen(s, max_len);
  if (k + 1 > kMaxCopyCount) return nullptr;
  char *copy = static_cast<char *>(brp_calloc(region, static_cast<uint32_t>(k + 1), 1));
  if (copy != nullptr) memcpy(copy, s, k);  // the terminator comes from the zero fill
  return copy;
}

void *brp_dup(void *region, const void *data, uint64_t len) {
  if (len > kMaxCopyCount) return nullptr;
  void *copy = brp_calloc(region, static_cast<uint32_t>(len), 1);
  if (copy != nullptr && len > 0) memcpy(copy, data, len);
  return copy;
}
