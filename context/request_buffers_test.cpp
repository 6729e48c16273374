#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "context/prepared_buffer.h"
#include "context/queue_buffer.h"
#include "tavo.h"

namespace {

// Replays ops on a fresh queue: a letter adds it, '+' is an anyop.
std::string history(uint64_t limit, const std::string &ops) {
  tavo_queue_buffer_init(limit);
  for (char op : ops) {
    if (op == '+') tavo_queue_buffer_anyop();
    else tavo_queue_buffer_add(op);
  }
  std::string s = tavo_queue_buffer_string();
  EXPECT_EQ(tavo_queue_buffer_string_len(), s.size());
  EXPECT_EQ(tavo::g_queue.queue_entries * 2, s.size());
  return s;
}

TEST(QueueBuffer, FoldingHistories) {
  struct Case {
    uint64_t limit;
    const char *ops;
    const char *expected;
  } cases[] = {
      {3, "", ""},
      {3, "abc", "c|b|a|"},
      {3, "abb", "b|a|"},
      {3, "ab+++b", "b|b|a|"},
      {3, "ab++b", "b|a|"},
      {2, "a+a+a", "a|"},   // a folded add resets the count of other operations
      {2, "a++a", "a|a|"},
      {0, "aaa", "a|a|a|"},  // limit 0 folds nothing
      {3, "abab", "b|a|b|a|"},
  };
  for (const Case &c : cases) EXPECT_EQ(history(c.limit, c.ops), c.expected) << c.ops;
}

TEST(QueueBuffer, UppercaseMarksTheNewestLetter) {
  history(3, "x");
  tavo_queue_buffer_uppercase_last();
  EXPECT_STREQ(tavo_queue_buffer_string(), "X|");
  tavo_queue_buffer_add('x');  // no longer equal to the newest letter
  EXPECT_STREQ(tavo_queue_buffer_string(), "x|X|");
  tavo_queue_buffer_init(3);
  tavo_queue_buffer_uppercase_last();
  EXPECT_STREQ(tavo_queue_buffer_string(), "");
  EXPECT_EQ(tavo_queue_buffer_string_len(), 0u);
}

TEST(QueueBuffer, KeepsTheNewest512Letters) {
  // Alternating letters are never folded; the oldest is dropped past 512.
  for (size_t adds : {511u, 512u, 513u, 1000u, 3000u, 5000u}) {
    std::string ops;
    for (size_t i = 0; i < adds; ++i) ops += static_cast<char>('a' + i % 7);
    std::string expected;
    for (size_t i = adds; i-- > 0 && expected.size() < 1024;) {
      expected += ops[i];
      expected += '|';
    }
    EXPECT_EQ(history(1, ops), expected) << adds;
    EXPECT_EQ(tavo::g_queue.queue_entries, adds < 512 ? adds : 512u);
    // The string always lies inside the area, terminated at its end.
    const char *start = tavo::g_queue.queue_start;
    EXPECT_GE(start, tavo::g_queue.queue_area);
    EXPECT_LE(start + tavo::g_queue.queue_length, tavo::g_queue.queue_area + tavo::kQueueCapacity);
  }
}

TEST(QueueBuffer, StringIsMovedBackWhenItReachesTheFront) {
  tavo_queue_buffer_init(0);
  bool moved = false;
  const char *previous = tavo_queue_buffer_string();
  for (int i = 0; i < 3000; ++i) {
    tavo_queue_buffer_add(static_cast<char>('a' + i % 2));
    const char *now = tavo_queue_buffer_string();
    if (now > previous) {
      moved = true;
      // After the move the string ends at the area's last byte.
      EXPECT_EQ(now + tavo::g_queue.queue_length, tavo::g_queue.queue_area + tavo::kQueueCapacity);
    }
    previous = now;
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(tavo_queue_buffer_string_len(), 1024u);
  EXPECT_EQ(strncmp(tavo_queue_buffer_string(), "b|a|b|a|", 8), 0);
}

class PreparedBuffer : public ::testing::Test {
 protected:
  void SetUp() override { tavo_clear_prepared_buffer(); }
};

TEST_F(PreparedBuffer, RequestAndDynamicLimits) {
  for (int i = 0; i < 80; ++i) ASSERT_EQ(tavo_add_prepared_buffer_req_data(std::to_string(i).c_str()), 1);
  EXPECT_EQ(tavo_add_prepared_buffer_req_data("81st"), -1);
  EXPECT_EQ(tavo_add_prepared_buffer_req_data(nullptr), 0);
  tavo_fix_prepared_buffer();
  EXPECT_EQ(tavo_is_prepared_buffer_fixed(), 80);
  for (int round = 0; round < 2; ++round) {
    tavo_restore_buffer_for_dynamic();
    EXPECT_EQ(tavo_prepared_buffer_length(), 80);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(tavo_add_prepared_buffer_dyn_data("dyn"), 1);
    EXPECT_EQ(tavo_add_prepared_buffer_dyn_data("21st"), -1);
    EXPECT_EQ(tavo_add_prepared_buffer_dyn_data(nullptr), 0);
    EXPECT_EQ(tavo_prepared_buffer_length(), 100);
  }
  EXPECT_STREQ(tavo_prepared_buffer_get(79), "79");
  EXPECT_STREQ(tavo_prepared_buffer_get(99), "dyn");
  EXPECT_EQ(tavo_prepared_buffer_get(100), nullptr);
  EXPECT_EQ(tavo_prepared_buffer_get(-1), nullptr);
  tavo_restore_buffer_for_dynamic();
  EXPECT_EQ(tavo_prepared_buffer_get(80), nullptr);
}

TEST_F(PreparedBuffer, FewerRequestEntriesLeaveMoreDynamicRoom) {
  tavo_add_prepared_buffer_req_data("only");
  tavo_fix_prepared_buffer();
  int added = 0;
  while (tavo_add_prepared_buffer_dyn_data("d") == 1) ++added;
  EXPECT_EQ(added, 99);
  EXPECT_EQ(tavo_prepared_buffer_get(tavo_prepared_buffer_length()), nullptr);
  tavo_clear_prepared_buffer();
  EXPECT_EQ(tavo_prepared_buffer_length(), 0);
  EXPECT_EQ(tavo_is_prepared_buffer_fixed(), 0);
  EXPECT_EQ(tavo_prepared_buffer_get(0), nullptr);
}

// A clear zeroes only what was written, yet leaves the whole table zero:
// dynamic entries dropped by a restore, and entries written in an earlier
// request, count too.
TEST_F(PreparedBuffer, ClearLeavesTheWholeTableZero) {
  std::string full(5000, 'q');
  for (int request = 0; request < 3; ++request) {
    for (int i = 0; i < 5 + 40 * request; ++i) tavo_add_prepared_buffer_req_data(full.c_str());
    tavo_fix_prepared_buffer();
    for (int i = 0; i < 7; ++i) tavo_add_prepared_buffer_dyn_data(full.c_str());
    tavo_restore_buffer_for_dynamic();  // the dynamic entries' bytes stay
    tavo_clear_prepared_buffer();
    const auto &e = tavo::g_prepared.prepared_entries;
    for (int i = 0; i < tavo::kPreparedEntries; ++i)
      for (size_t k = 0; k < tavo::kPreparedEntrySize; ++k) ASSERT_EQ(e[i][k], 0) << request << " " << i << " " << k;
  }
}

TEST_F(PreparedBuffer, LongEntriesAreCutAndShortOnesPadded) {
  std::string long_entry(5000, 'z');
  ASSERT_EQ(tavo_add_prepared_buffer_req_data(long_entry.c_str()), 1);
  EXPECT_EQ(strlen(tavo_prepared_buffer_get(0)), 4095u);
  EXPECT_EQ(tavo_prepared_buffer_get(0)[4095], 0);
  // A shorter entry over old bytes of the same slot reads cleanly.
  tavo_restore_buffer_for_dynamic();
  ASSERT_EQ(tavo_add_prepared_buffer_dyn_data("ab"), 1);
  const char *entry = tavo_prepared_buffer_get(0);
  EXPECT_STREQ(entry, "ab");
  for (size_t k = 2; k < 4096; ++k) ASSERT_EQ(entry[k], 0) << k;
}

// The table as its algorithm states it, kept whole: a clear sets all
// 409600 bytes to zero, an add copies like strncpy over the entry's first
// 4095 bytes.
struct PreparedModel {
  std::vector<char> bytes = std::vector<char>(tavo::kPreparedEntries * tavo::kPreparedEntrySize, 0);
  int count = 0;
  int fixed = 0;

  void clear() {
    std::fill(bytes.begin(), bytes.end(), 0);
    count = fixed = 0;
  }
  int add(const char *s, int limit) {
    if (s == nullptr) return 0;
    if (count >= limit) return -1;
    strncpy(&bytes[static_cast<size_t>(count) * tavo::kPreparedEntrySize], s, tavo::kPreparedEntrySize - 1);
    count += 1;
    return 1;
  }
};

// Sequences of clears, adds, fixes and restores with long, exact-size,
// short and empty strings, over entries that earlier requests or dropped
// dynamic data left long or short: after every step the whole table holds
// the bytes the algorithm gives. Steps: C clear, R request data, D dynamic
// data, F fix, X restore for dynamic data; texts name a length ('L' 5000,
// 'M' 4095, 'N' 4094 bytes) or are taken as they are.
TEST_F(PreparedBuffer, BytesEqualTheFullAlgorithmAfterEverySequence) {
  struct Step {
    char op;
    const char *text;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{'R', "L"}, {'R', "ab"}, {'F', ""}, {'C', ""}, {'R', "x"}, {'R', "L"}, {'F', ""}, {'C', ""}},
      {{'R', "L"}, {'F', ""}, {'D', "L"}, {'D', "M"}, {'X', ""}, {'D', "short"}, {'D', ""}, {'D', "N"}, {'X', ""},
       {'D', "a"}, {'C', ""}, {'R', "b"}, {'R', "c"}, {'R', "d"}},
      {{'R', "M"}, {'R', "N"}, {'R', ""}, {'F', ""}, {'X', ""}, {'D', "L"}, {'C', ""}, {'R', "tiny"}, {'F', ""},
       {'D', "two"}, {'X', ""}, {'C', ""}},
      {{'R', "N"}, {'C', ""}, {'R', "M"}, {'C', ""}, {'R', "L"}, {'C', ""}, {'R', "q"}},
  };
  const std::string long_text(5000, 'L'), exact(4095, 'M'), one_less(4094, 'N');
  // Every entry of the table in the running, up to the limits.
  std::vector<Step> full;
  for (int i = 0; i < 81; ++i) full.push_back({'R', i % 2 ? "L" : "s"});
  full.push_back({'F', ""});
  for (int i = 0; i < 21; ++i) full.push_back({'D', i % 3 ? "N" : "d"});
  full.push_back({'X', ""});
  for (int i = 0; i < 20; ++i) full.push_back({'D', "e"});
  full.push_back({'C', ""});
  std::vector<std::vector<Step>> all = sequences;
  all.push_back(full);

  const char *table = tavo::g_prepared.prepared_entries[0];
  for (size_t n = 0; n < all.size(); ++n) {
    tavo_clear_prepared_buffer();
    PreparedModel model;
    for (size_t k = 0; k < all[n].size(); ++k) {
      const Step &st = all[n][k];
      std::string text = st.text;
      if (text == "L") text = long_text;
      if (text == "M") text = exact;
      if (text == "N") text = one_less;
      int got = 0, want = 0;
      switch (st.op) {
        case 'C': tavo_clear_prepared_buffer(); model.clear(); break;
        case 'R':
          got = tavo_add_prepared_buffer_req_data(text.c_str());
          want = model.add(text.c_str(), tavo::kPreparedRequestEntries);
          break;
        case 'D':
          got = tavo_add_prepared_buffer_dyn_data(text.c_str());
          want = model.add(text.c_str(), tavo::kPreparedEntries);
          break;
        case 'F': tavo_fix_prepared_buffer(); model.fixed = model.count; break;
        case 'X': tavo_restore_buffer_for_dynamic(); model.count = model.fixed; break;
      }
      ASSERT_EQ(got, want) << "sequence " << n << " step " << k;
      ASSERT_EQ(tavo_prepared_buffer_length(), model.count) << "sequence " << n << " step " << k;
      ASSERT_EQ(tavo_is_prepared_buffer_fixed(), model.fixed) << "sequence " << n << " step " << k;
      ASSERT_EQ(memcmp(table, model.bytes.data(), model.bytes.size()), 0) << "sequence " << n << " step " << k;
    }
  }
}

TEST(ScriptName, Cutting) {
  struct Case {
    const char *name;
    const char *cut;
  } cases[] = {
      {"/var/www/a.php(12) : eval()'d code", "/var/www/a.php"},
      {"/srv/x:y", "/srv/x"},
      {"/var/www/a.php : x", "/var/www/a.php "},  // the run starts with a space
      {"(1):", "(1)"},                             // the run is everything
      {"/var/www/a.php", "/var/www/a.php"},        // no colon
      {"/var/www/a.php(3)", "/var/www/a.php(3)"},  // no colon, nothing cut
      {":abc", ""},
      {"/a.php(1)(2):x", "/a.php"},
      {"/a.php 1(2):x", "/a.php 1(2)"},
      {"/a.php(x):y", "/a.php(x)"},
      {"a:b:c", "a"},
  };
  for (const Case &c : cases) {
    std::string buffer = c.name;
    tavo_extract_correct_php_script_name(buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.cut) << c.name;
  }
}

}  // namespace
