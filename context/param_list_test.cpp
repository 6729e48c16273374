/*
 * Checks the heap-based parameter list through its public append and free calls, reading the nodes
 * directly afterwards. The tests cover how a maximum bounds the copied value, how nodes are linked
 * and numbered from 1, and which fields survive a free. A test either starts from a zeroed head or
 * sets the failed flag by hand, since no allocation failure is provoked here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tavo.h"

namespace {

// The destructor frees the nodes, so a failed ASSERT that leaves the test early does not leak
// them.
struct List {
  func_param_list list{};
  ~List() { tavo_free_func_params(&list); }
};

TEST(ParamList, CopyLimits) {
  std::string long_value(3000, 'x');
  struct Case {
    const char *value;
    int max;
    size_t kept;
    int limit;
  } cases[] = {
      {nullptr, 10, 0, 10},  {"abcdef", 3, 3, 3},      {"abc", 100, 3, 100},
      {"abc", 0, 0, 0},      {"abc", -5, 0, 0},        {long_value.c_str(), 5000, 1024, 1024},
      {long_value.c_str(), 1024, 1024, 1024},          {long_value.c_str(), 1025, 1024, 1024},
  };
  // The recorded limit is the clamped maximum, not the kept length: "abc" with 100 keeps 3 bytes
  // but records 100, and -5 records 0.
  for (const Case &c : cases) {
    List l;
    ASSERT_EQ(tavo_add_func_param(&l.list, c.value, c.max), 0);
    const func_param_node *node = l.list.head;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(strlen(node->value), c.kept) << c.max;
    EXPECT_EQ(node->limit, c.limit) << c.max;
    EXPECT_EQ(node->extra_text, nullptr);
  }
}

TEST(ParamList, AppendsLinkInOrder) {
  List l;
  ASSERT_EQ(tavo_add_func_param(&l.list, "a", 10), 0);
  ASSERT_EQ(tavo_add_func_param_value(&l.list, "b", "ignored", 10), 0);
  // The maximum of 1 bounds only the value; the extra text is copied whole.
  ASSERT_EQ(tavo_add_func_param_value_add(&l.list, "c", "extra text, kept whole", 1), 0);
  EXPECT_EQ(l.list.count, 3);
  const char *values[] = {"a", "b", "c"};
  int index = 1;
  for (const func_param_node *node = l.list.head; node != nullptr; node = node->next, ++index) {
    EXPECT_EQ(node->index, index);
    EXPECT_STREQ(node->value, values[index - 1]);
  }
  EXPECT_EQ(index, 4);
  EXPECT_EQ(l.list.tail->index, 3);
  EXPECT_STREQ(l.list.tail->extra_text, "extra text, kept whole");
  EXPECT_EQ(l.list.tail->next, nullptr);
}

TEST(ParamList, FreeEmptiesButKeepsFailed) {
  // With a null head the free returns at once, so this covers a different path from the filled
  // list below.
  func_param_list empty{};
  empty.failed = 1;
  tavo_free_func_params(&empty);
  EXPECT_EQ(empty.head, nullptr);
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.failed, 1);

  List l;
  l.list.failed = 1;
  // A failed flag that is already set does not block later appends.
  tavo_add_func_param(&l.list, "a", 10);
  tavo_add_func_param_value_add(&l.list, "b", "x", 10);
  tavo_free_func_params(&l.list);
  EXPECT_EQ(l.list.count, 0);
  EXPECT_EQ(l.list.head, nullptr);
  EXPECT_EQ(l.list.tail, nullptr);
  EXPECT_EQ(l.list.failed, 1);
  // The list is usable again and numbering starts over.
  ASSERT_EQ(tavo_add_func_param(&l.list, "again", 10), 0);
  EXPECT_EQ(l.list.head->index, 1);
  EXPECT_EQ(l.list.count, 1);
}

}  // namespace
