/*
 * Probes tavo_is_valid_ptr with mapped and unmapped pages, stack and heap memory, and eight
 * threads at once. The tests share one remembered range per process, so an address accepted in one
 * can change a later answer.
 */
#include "util/valid_ptr.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

uint64_t addr(const void *p) { return reinterpret_cast<uint64_t>(p); }

TEST(IsValidPtr, FirstPageIsNeverValid) {
  EXPECT_EQ(tavo_is_valid_ptr(0), 0);
  // 123 masks down to page 0, which is refused before the range or the kernel is consulted.
  EXPECT_EQ(tavo_is_valid_ptr(123), 0);
}

// Runs before any test that widens the remembered range: the range is
// process-wide and never shrinks.
TEST(IsValidPtr, UnmappedPageIsInvalidUntilTheRangeCoversIt) {
  const long page = sysconf(_SC_PAGESIZE);
  char *area = static_cast<char *>(
      mmap(nullptr, 3 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(munmap(area + page, page), 0);
  // Must precede the next two calls, which stretch the range across this hole.
  EXPECT_EQ(tavo_is_valid_ptr(addr(area + page + 8)), 0);
  EXPECT_EQ(tavo_is_valid_ptr(addr(area + 8)), 1);
  EXPECT_EQ(tavo_is_valid_ptr(addr(area + 2 * page + 8)), 1);
  // Between two pages found mapped: taken as mapped without asking.
  EXPECT_EQ(tavo_is_valid_ptr(addr(area + page + 8)), 1);
  munmap(area, page);
  munmap(area + 2 * page, page);
}

TEST(IsValidPtr, StackAndHeapAreValid) {
  int local = 0;
  EXPECT_EQ(tavo_is_valid_ptr(addr(&local)), 1);
  std::vector<char> heap(100);
  EXPECT_EQ(tavo_is_valid_ptr(addr(heap.data())), 1);
}

TEST(IsValidPtr, ConcurrentCallersAgree) {
  std::vector<std::vector<char>> blocks(8, std::vector<char>(1 << 16));
  std::vector<std::thread> threads;
  // One slot per thread, read only after the joins, so counting needs no lock.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const auto &b = blocks[(t + i) % blocks.size()];
        // The modulo keeps the offset inside the block: i = 1999 gives 121939 % 65536 = 56403.
        if (tavo_is_valid_ptr(addr(b.data() + (i * 61) % b.size())) != 1) ++failures[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
