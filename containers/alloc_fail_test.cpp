// Allocation failures of the containers: each failing call reports -1 and
// leaves the container as it was, with nothing leaked. Every allocation an
// operation makes is failed in turn (the allocator shim of tests/support).

#include "tavo.h"

#include "tests/support/alloc_inject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls attempt(n) for n = 1, 2, ... with the nth allocation from the start
// of the attempt failing, until an attempt makes fewer than n allocations.
// Returns the number of attempts that had an allocation fail.
template <typename Attempt>
int fail_each_allocation(Attempt attempt) {
  int failed = 0;
  for (long n = 1;; ++n) {
    bool fired = attempt(n);
    if (!fired) return failed;
    ++failed;
  }
}

// Runs op with the nth allocation failing; true when that allocation was made.
template <typename Op>
bool with_failing_allocation(long n, Op op) {
  tavo_inject_arm(n);
  op();
  tavo_inject_disarm();
  return tavo_inject_fired() != 0;
}

std::vector<std::string> keys_in_order(const map_header &m) {
  std::vector<std::string> keys;
  map_iterator it = map_iter_();
  while (const char *key = map_next_(&m, &it)) keys.emplace_back(key);
  return keys;
}

// A map of n keys "k0".. whose next insertion has to grow the bucket array.
void fill_to_a_full_array(map_header *m) {
  for (int i = 0; i < 4; ++i) {
    int32_t v = i;
    ASSERT_EQ(map_set_(m, ("k" + std::to_string(i)).c_str(), &v, sizeof v), 0);
  }
  ASSERT_EQ(m->bucket_count, 4u);
}

// Growing a full map needs a node and a larger bucket array: whichever
// fails, the map keeps its keys, sizes and order.
TEST(MapAllocationFailure, NodeOrBucketArrayFailureKeepsTheMap) {
  for (bool increment : {false, true}) {
    int failed = fail_each_allocation([&](long n) {
      map_header m{};
      fill_to_a_full_array(&m);
      std::vector<std::string> before = keys_in_order(m);
      long live = tavo_inject_live_blocks();
      int32_t v = 9;
      int rc = 0;
      bool fired = with_failing_allocation(n, [&] {
        rc = increment ? map_increment_int_(&m, "new", 4) : map_set_(&m, "new", &v, sizeof v);
      });
      if (fired) {
        EXPECT_EQ(rc, -1) << "allocation " << n;
        EXPECT_EQ(tavo_inject_live_blocks(), live) << "allocation " << n << ": a node was leaked";
        EXPECT_EQ(m.node_count, 4u);
        EXPECT_EQ(m.bucket_count, 4u);
        EXPECT_EQ(keys_in_order(m), before);
        EXPECT_EQ(map_get_(&m, "new"), nullptr);
        for (int i = 0; i < 4; ++i) EXPECT_NE(map_get_(&m, ("k" + std::to_string(i)).c_str()), nullptr);
        // The map still works once memory is back.
        EXPECT_EQ(map_set_(&m, "new", &v, sizeof v), 0);
        EXPECT_EQ(m.bucket_count, 8u);
      } else {
        EXPECT_EQ(rc, 0);
      }
      map_deinit_(&m);
      return fired;
    });
    EXPECT_GE(failed, 2) << "the node and the bucket array";
  }
}

TEST(MapAllocationFailure, FirstInsertionWithoutAnyArray) {
  int failed = fail_each_allocation([&](long n) {
    map_header m{};
    int32_t v = 1;
    long live = tavo_inject_live_blocks();
    int rc = 0;
    bool fired = with_failing_allocation(n, [&] { rc = map_set_(&m, "a", &v, sizeof v); });
    if (fired) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(tavo_inject_live_blocks(), live);
      const unsigned char zero[sizeof m] = {};
      EXPECT_EQ(memcmp(&m, zero, sizeof m), 0);
    }
    map_deinit_(&m);
    return fired;
  });
  EXPECT_GE(failed, 1);
}

TEST(MapAllocationFailure, ReplacingANodeThatCannotBeAllocatedKeepsTheOldValue) {
  map_header m{};
  int32_t v = 1;
  ASSERT_EQ(map_set_(&m, "a", &v, sizeof v), 0);
  std::string big(300, 'x');
  int failed = fail_each_allocation([&](long n) {
    int rc = 0;
    bool fired = with_failing_allocation(
        n, [&] { rc = map_set_(&m, "a", big.c_str(), static_cast<int>(big.size())); });
    if (fired) {
      EXPECT_EQ(rc, -1);
      int32_t out;
      memcpy(&out, map_get_(&m, "a"), sizeof out);
      EXPECT_EQ(out, 1);
    }
    return fired;
  });
  EXPECT_GE(failed, 1);
  map_deinit_(&m);
}

// A set whose slot array cannot be allocated has no slots at all; a string
// that cannot be allocated is never counted.
TEST(SetAllocationFailure, NoSlotArrayMeansNoSlots) {
  rev_ordered_set s{};
  ASSERT_TRUE(with_failing_allocation(1, [&] { tavo_initialize_rev_ordered_set(&s, 8, nullptr); }));
  EXPECT_EQ(s.items, nullptr);
  EXPECT_EQ(s.capacity, 0u);
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(tavo_rev_ordered_set_insert(&s, "a", 1), -1);
  EXPECT_EQ(tavo_rev_ordered_find_partial(&s, "a", 1), -1);
  tavo_deallocated_rev_ordered_set(&s);
}

TEST(SetAllocationFailure, StringFailureLeavesTheSetAsItWas) {
  rev_ordered_set s{};
  tavo_initialize_rev_ordered_set(&s, 4, nullptr);
  ASSERT_EQ(tavo_rev_ordered_set_insert(&s, "b", 1), 0);
  ASSERT_EQ(tavo_rev_ordered_set_insert(&s, "c", 1), 1);
  int failed = fail_each_allocation([&](long n) {
    long live = tavo_inject_live_blocks();
    int rc = 0;
    bool fired = with_failing_allocation(n, [&] { rc = tavo_rev_ordered_set_insert(&s, "a", 1); });
    if (!fired) {
      EXPECT_EQ(rc, 0);  // memory is back: "a" goes in
      return false;
    }
    EXPECT_EQ(rc, -1);  // "a" would go first
    EXPECT_EQ(tavo_inject_live_blocks(), live);
    EXPECT_EQ(s.count, 2u);
    EXPECT_STREQ(s.items[0], "b");
    EXPECT_STREQ(s.items[1], "c");
    EXPECT_EQ(s.items[2], nullptr);
    return true;
  });
  EXPECT_GE(failed, 1);
  EXPECT_EQ(tavo_rev_ordered_find(&s, "a", 1), 0);
  tavo_deallocated_rev_ordered_set(&s);
}

}  // namespace
