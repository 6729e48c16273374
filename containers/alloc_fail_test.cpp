// Allocation failures of the containers: each failing call reports -1 and
// leaves the container as it was, with nothing leaked.

#include "tavo.h"

#include "containers/alloc_fail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

TEST(MapAllocationFailure, NodeOrBucketArrayFailureKeepsTheMap) {
  enum Fail { kNode, kArray };
  for (Fail fail : {kNode, kArray}) {
    for (bool increment : {false, true}) {
      map_header m{};
      fill_to_a_full_array(&m);
      std::vector<std::string> before = keys_in_order(m);
      long live = tavo_test_live_blocks();
      if (fail == kNode) tavo_test_fail_malloc(1);
      else tavo_test_fail_realloc(1);
      int32_t v = 9;
      int rc = increment ? map_increment_int_(&m, "new", 4) : map_set_(&m, "new", &v, sizeof v);
      tavo_test_fail_malloc(0);
      tavo_test_fail_realloc(0);
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(tavo_test_live_blocks(), live) << "a node was leaked";
      EXPECT_EQ(m.node_count, 4u);
      EXPECT_EQ(m.bucket_count, 4u);
      EXPECT_EQ(keys_in_order(m), before);
      EXPECT_EQ(map_get_(&m, "new"), nullptr);
      for (int i = 0; i < 4; ++i) EXPECT_NE(map_get_(&m, ("k" + std::to_string(i)).c_str()), nullptr);
      // The map still works once memory is back.
      EXPECT_EQ(map_set_(&m, "new", &v, sizeof v), 0);
      EXPECT_EQ(m.bucket_count, 8u);
      map_deinit_(&m);
    }
  }
}

TEST(MapAllocationFailure, FirstInsertionWithoutAnyArray) {
  map_header m{};
  tavo_test_fail_realloc(1);
  int32_t v = 1;
  long live = tavo_test_live_blocks();
  EXPECT_EQ(map_set_(&m, "a", &v, sizeof v), -1);
  tavo_test_fail_realloc(0);
  EXPECT_EQ(tavo_test_live_blocks(), live);
  const unsigned char zero[sizeof m] = {};
  EXPECT_EQ(memcmp(&m, zero, sizeof m), 0);
}

TEST(MapAllocationFailure, ReplacingANodeThatCannotBeAllocatedKeepsTheOldValue) {
  map_header m{};
  int32_t v = 1;
  ASSERT_EQ(map_set_(&m, "a", &v, sizeof v), 0);
  std::string big(300, 'x');
  tavo_test_fail_malloc(1);
  EXPECT_EQ(map_set_(&m, "a", big.c_str(), static_cast<int>(big.size())), -1);
  tavo_test_fail_malloc(0);
  int32_t out;
  memcpy(&out, map_get_(&m, "a"), sizeof out);
  EXPECT_EQ(out, 1);
  map_deinit_(&m);
}

// A set whose slot array cannot be allocated has no slots at all; a string
// that cannot be allocated is never counted.
TEST(SetAllocationFailure, NoSlotArrayMeansNoSlots) {
  rev_ordered_set s{};
  tavo_test_fail_malloc(1);
  tavo_initialize_rev_ordered_set(&s, 8, nullptr);
  tavo_test_fail_malloc(0);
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
  long live = tavo_test_live_blocks();
  tavo_test_fail_malloc(1);
  EXPECT_EQ(tavo_rev_ordered_set_insert(&s, "a", 1), -1);  // would go first
  tavo_test_fail_malloc(0);
  EXPECT_EQ(tavo_test_live_blocks(), live);
  EXPECT_EQ(s.count, 2u);
  EXPECT_STREQ(s.items[0], "b");
  EXPECT_STREQ(s.items[1], "c");
  EXPECT_EQ(s.items[2], nullptr);
  EXPECT_EQ(tavo_rev_ordered_set_insert(&s, "a", 1), 0);
  tavo_deallocated_rev_ordered_set(&s);
}

}  // namespace
