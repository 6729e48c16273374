// tavo_is_valid_ptr remembers one range of pages known to be mapped and asks
// the kernel (mincore) only about pages outside it. The range only widens:
// once two pages were found mapped, every page between them is accepted.
//
// Several threads may call it. Each value is an atomic; the bounds widen by
// compare-and-swap, so a reader sees each bound at some moment of its
// history, and because both only widen, any pair it sees describes a range
// the process really remembered.

#include "util/valid_ptr.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace {

struct valid_ptr_state {
  std::atomic<int64_t> page_size{0};
  std::atomic<uint64_t> page_mask{0};
  std::atomic<uint64_t> lowest{UINT64_MAX};
  std::atomic<uint64_t> highest{0};
};

valid_ptr_state g_state;

void widen_to(uint64_t page) {
  uint64_t low = g_state.lowest.load(std::memory_order_relaxed);
  while (page < low && !g_state.lowest.compare_exchange_weak(low, page)) {
  }
  uint64_t high = g_state.highest.load(std::memory_order_relaxed);
  while (page > high && !g_state.highest.compare_exchange_weak(high, page)) {
  }
}

}  // namespace

int tavo_is_valid_ptr(uint64_t address) {
  if (g_state.page_size.load(std::memory_order_acquire) == 0) {
    int64_t size = sysconf(_SC_PAGESIZE);
    g_state.page_mask.store(static_cast<uint64_t>(-size), std::memory_order_relaxed);
    g_state.page_size.store(size, std::memory_order_release);
  }
  uint64_t page = address & g_state.page_mask.load(std::memory_order_relaxed);
  if (page == 0) return 0;
  if (g_state.lowest.load() <= page && page <= g_state.highest.load()) return 1;
  unsigned char status = 0;
  int rc;
  do {
    rc = mincore(reinterpret_cast<void *>(page), 1, &status);
  } while (rc != 0 && errno == EAGAIN);
  if (rc != 0) return 0;
  widen_to(page);
  return 1;
}
