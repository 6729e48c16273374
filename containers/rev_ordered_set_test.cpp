// The reverse-ordered string set: signed byte order, exact and suffix
// search (including the suffix the search path passes by), the fixed
// capacity, and sets kept inside a region at unaligned addresses.

#include "tavo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

int insert(rev_ordered_set *s, const std::string &key) {
  return tavo_rev_ordered_set_insert(s, key.data(), static_cast<uint32_t>(key.size()));
}
int find(const rev_ordered_set *s, const std::string &key) {
  return tavo_rev_ordered_find(s, key.data(), static_cast<uint32_t>(key.size()));
}
int find_partial(const rev_ordered_set *s, const std::string &key) {
  return tavo_rev_ordered_find_partial(s, key.data(), static_cast<uint32_t>(key.size()));
}

std::vector<std::string> stored(const rev_ordered_set &s) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < s.count; ++i) out.emplace_back(s.items[i]);
  return out;
}

// The reference order: bytes compared as signed 8-bit numbers, a proper
// prefix first.
bool signed_less(const std::string &a, const std::string &b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return static_cast<signed char>(x) < static_cast<signed char>(y); });
}

std::string reversed(std::string s) {
  std::reverse(s.begin(), s.end());
  return s;
}

class HeapSet : public ::testing::Test {
 protected:
  void SetUp() override { tavo_initialize_rev_ordered_set(&set_, 4, nullptr); }
  void TearDown() override { tavo_deallocated_rev_ordered_set(&set_); }
  rev_ordered_set set_{};
};

TEST_F(HeapSet, EachNewShortestEndingSortsFirst) {
  EXPECT_EQ(insert(&set_, "b.php"), 0);
  EXPECT_EQ(insert(&set_, "a.php"), 0);
  EXPECT_EQ(insert(&set_, "php"), 0);
  EXPECT_EQ(stored(set_), (std::vector<std::string>{"php", "php.a", "php.b"}));
  EXPECT_EQ(set_.items[3], nullptr);
}

TEST_F(HeapSet, PresentKeysKeepTheirIndexAndAFullSetRefuses) {
  ASSERT_EQ(insert(&set_, "x"), 0);
  ASSERT_EQ(insert(&set_, "y"), 1);
  EXPECT_EQ(insert(&set_, "x"), 0);
  EXPECT_EQ(insert(&set_, "y"), 1);
  EXPECT_EQ(set_.count, 2u);
  ASSERT_EQ(insert(&set_, "w"), 0);
  ASSERT_EQ(insert(&set_, "z"), 3);
  EXPECT_EQ(insert(&set_, "v"), -1);
  EXPECT_EQ(insert(&set_, "y"), 2);  // present: found even when full
  EXPECT_EQ(set_.count, 4u);
  EXPECT_EQ(stored(set_), (std::vector<std::string>{"w", "x", "y", "z"}));
}

TEST_F(HeapSet, KeyWithAZeroByteIsRefused) {
  EXPECT_EQ(insert(&set_, std::string("a\0b", 3)), -1);
  EXPECT_EQ(set_.count, 0u);
  ASSERT_EQ(insert(&set_, "b"), 0);
  EXPECT_EQ(find(&set_, std::string("a\0b", 3)), -1);
  EXPECT_EQ(find_partial(&set_, std::string("a\0b", 3)), 0);  // b ends it
}

TEST_F(HeapSet, HighBytesSortBelowAscii) {
  ASSERT_EQ(insert(&set_, "A"), 0);
  EXPECT_EQ(insert(&set_, "\xC3"), 0);
  EXPECT_EQ(insert(&set_, "\x7F"), 2);
  EXPECT_EQ(stored(set_), (std::vector<std::string>{"\xC3", "A", "\x7F"}));
  EXPECT_EQ(find(&set_, "\xC3"), 0);
  EXPECT_EQ(find(&set_, "A"), 1);
}

TEST_F(HeapSet, ExactAndSuffixSearchCases) {
  for (const char *k : {"/index.php", ".php", "a.inc"}) ASSERT_GE(insert(&set_, k), 0);
  ASSERT_EQ(stored(set_), (std::vector<std::string>{"cni.a", "php.", "php.xedni/"}));
  struct Case {
    const char *key;
    int exact;
    int suffix;
  };
  const Case cases[] = {
      {".php", 1, 1},
      {"/index.php", 2, 1},               // the first probe, .php, already ends it
      {"/var/www/site/index.php", -1, 1},
      {"/var/www/site/index.phps", -1, -1},
      {"index.php", -1, 1},
      {"php", -1, -1},                    // shorter than every ending it resembles
      {"x.inc", -1, -1},
      {"dir/a.inc", -1, 0},
      {"", -1, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(find(&set_, c.key), c.exact) << c.key;
    EXPECT_EQ(find_partial(&set_, c.key), c.suffix) << c.key;
  }
}

// The suffix search follows one search path: with a and aa stored, the key
// ba (reversed: ab) probes aa, moves right and misses a.
TEST_F(HeapSet, SuffixSearchMissesAnEndingOffItsPath) {
  ASSERT_EQ(insert(&set_, "a"), 0);
  ASSERT_EQ(insert(&set_, "aa"), 1);
  EXPECT_EQ(find_partial(&set_, "ba"), -1);
  EXPECT_EQ(find_partial(&set_, "aa"), 1);
  EXPECT_EQ(find_partial(&set_, "a"), 0);
}

// The empty entry sorts first; a probe of it is a hit for every key, the
// empty key included, but like any entry it is only found when probed.
TEST_F(HeapSet, EmptyKeyAndEmptyEntry) {
  ASSERT_EQ(insert(&set_, "abc"), 0);
  EXPECT_EQ(find(&set_, ""), -1);
  EXPECT_EQ(find_partial(&set_, ""), -1);
  ASSERT_EQ(insert(&set_, ""), 0);
  EXPECT_EQ(find(&set_, ""), 0);
  EXPECT_EQ(find(&set_, "x"), -1);
  EXPECT_EQ(find_partial(&set_, ""), 0);
  EXPECT_EQ(find_partial(&set_, "\x90"), 0);  // sorts below cba: reaches the empty entry
  EXPECT_EQ(find_partial(&set_, "abc"), 1);
  EXPECT_EQ(find_partial(&set_, "zzz"), -1);  // sorts above cba: the empty entry is off its path

  rev_ordered_set only_empty{};
  tavo_initialize_rev_ordered_set(&only_empty, 1, nullptr);
  ASSERT_EQ(insert(&only_empty, ""), 0);
  for (const char *key : {"", "zzz", "a", "\xFF"}) EXPECT_EQ(find_partial(&only_empty, key), 0) << key;
  EXPECT_EQ(find(&only_empty, "a"), -1);
  tavo_deallocated_rev_ordered_set(&only_empty);
}

TEST(RevOrderedSet, ReleaseCountsDownAndEmptySetsAreSafe) {
  rev_ordered_set s{};
  tavo_initialize_rev_ordered_set(&s, 3, nullptr);
  ASSERT_GE(insert(&s, "one"), 0);
  ASSERT_GE(insert(&s, "two"), 0);
  tavo_deallocated_rev_ordered_set(&s);
  EXPECT_EQ(s.count, 0u);
  EXPECT_EQ(s.capacity, 3u);

  tavo_initialize_rev_ordered_set(&s, 0, nullptr);
  EXPECT_EQ(insert(&s, "a"), -1);
  EXPECT_EQ(find(&s, "a"), -1);
  EXPECT_EQ(find_partial(&s, "a"), -1);
  tavo_deallocated_rev_ordered_set(&s);
}

// A capacity whose byte size does not fit in 32 bits gives a set without
// slots rather than an array that is too small.
TEST(RevOrderedSet, CapacityBeyondTheLimitGivesAnEmptyFullSet) {
  for (uint32_t capacity : {0x20000000u, 0xFFFFFFFFu}) {
    rev_ordered_set s{};
    tavo_initialize_rev_ordered_set(&s, capacity, nullptr);
    EXPECT_EQ(s.capacity, 0u);
    EXPECT_EQ(s.items, nullptr);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(insert(&s, "a"), -1);
    tavo_deallocated_rev_ordered_set(&s);
  }
}

// Random endings against a reference ordered set: the array stays strictly
// sorted, every key is found at its index, and each suffix hit is real.
TEST(RevOrderedSet, MatchesTheReferenceOrder) {
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', '.', '/', '\x80', '\xFF', 'A'};
  auto random_key = [&](int max_len) {
    std::string k(rng() % (max_len + 1), ' ');
    for (char &c : k) c = alphabet[rng() % sizeof alphabet];
    return k;
  };
  rev_ordered_set s{};
  tavo_initialize_rev_ordered_set(&s, 300, nullptr);
  std::set<std::string, decltype(&signed_less)> reference(&signed_less);
  for (int i = 0; i < 400; ++i) {
    std::string key = random_key(5);
    int index = insert(&s, key);
    if (index < 0) {
      EXPECT_EQ(reference.size(), 300u);
      EXPECT_EQ(reference.count(reversed(key)), 0u);
      continue;
    }
    reference.insert(reversed(key));
    ASSERT_EQ(s.count, reference.size());
  }
  std::vector<std::string> expected(reference.begin(), reference.end());
  ASSERT_EQ(stored(s), expected);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(find(&s, reversed(expected[i])), static_cast<int>(i));
  for (int i = 0; i < 2000; ++i) {
    std::string key = random_key(8);
    int exact = find(&s, key);
    EXPECT_EQ(exact >= 0, reference.count(reversed(key)) == 1) << key;
    int hit = find_partial(&s, key);
    if (hit >= 0) {
      std::string r = reversed(key);
      EXPECT_EQ(r.compare(0, strlen(s.items[hit]), s.items[hit]), 0) << key;
    }
    if (exact >= 0) {
      EXPECT_GE(hit, 0) << key;
    }
  }
  tavo_deallocated_rev_ordered_set(&s);
}

// A set kept in a region: the slot array and the strings come from the
// region, and the set record itself sits at an odd address there, as it
// does inside stored records.
TEST(RevOrderedSetInRegion, AllocatesFromTheRegionAtAnyAlignment) {
  std::vector<unsigned char> memory(4096);
  void *region = memory.data();
  ASSERT_EQ(brp_malloc_init2(region, memory.size()), 0);
  void *record = brp_malloc(region, sizeof(rev_ordered_set));
  ASSERT_NE(record, nullptr);
  auto *s = static_cast<rev_ordered_set *>(record);
  tavo_initialize_rev_ordered_set(s, 8, region);
  auto in_region = [&](const void *p) {
    auto *b = static_cast<const unsigned char *>(p);
    return b >= memory.data() && b < memory.data() + memory.size();
  };
  unsigned char *items;
  memcpy(&items, record, sizeof items);
  EXPECT_TRUE(in_region(items));
  for (const char *k : {"/index.php", ".php", ".inc", "wp-config.php"}) EXPECT_GE(insert(s, k), 0);
  EXPECT_EQ(find(s, ".inc"), 0);
  EXPECT_GE(find_partial(s, "/srv/www/wp-config.php"), 0);
  EXPECT_EQ(find_partial(s, "/srv/www/wp-config.phps"), -1);
  uint32_t count;
  memcpy(&count, static_cast<unsigned char *>(record) + 8, sizeof count);
  EXPECT_EQ(count, 4u);
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char *str;
    memcpy(&str, items + 8 * i, sizeof str);
    EXPECT_TRUE(in_region(str));
  }
  testing::internal::CaptureStderr();
  tavo_deallocated_rev_ordered_set(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // every block was in use
  memcpy(&count, static_cast<unsigned char *>(record) + 8, sizeof count);
  EXPECT_EQ(count, 0u);
  // The freed blocks serve new requests again.
  tavo_initialize_rev_ordered_set(s, 8, region);
  EXPECT_EQ(insert(s, "again"), 0);
  tavo_deallocated_rev_ordered_set(s);
}

TEST(RevOrderedSetInRegion, ExhaustedOrUnpreparedRegionLeavesNoNullEntry) {
  std::vector<unsigned char> memory(160);
  void *region = memory.data();
  ASSERT_EQ(brp_malloc_init2(region, memory.size()), 0);
  rev_ordered_set s{};
  tavo_initialize_rev_ordered_set(&s, 4, region);  // 32 of the 104 data bytes
  ASSERT_EQ(s.capacity, 4u);
  EXPECT_EQ(insert(&s, "short"), 0);
  EXPECT_EQ(insert(&s, std::string(200, 'x')), -1);  // no block that large
  EXPECT_EQ(s.count, 1u);
  void *second;  // the array lies unaligned in the region
  memcpy(&second, reinterpret_cast<unsigned char *>(s.items) + 8, sizeof second);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(find(&s, "short"), 0);
  tavo_deallocated_rev_ordered_set(&s);

  std::vector<unsigned char> raw(256, 0);  // never prepared
  testing::internal::CaptureStderr();
  rev_ordered_set u{};
  tavo_initialize_rev_ordered_set(&u, 4, raw.data());
  EXPECT_EQ(u.capacity, 0u);
  EXPECT_EQ(insert(&u, "a"), -1);
  EXPECT_EQ(u.count, 0u);
  tavo_deallocated_rev_ordered_set(&u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "malloc was used without init of array\n");
}

}  // namespace
