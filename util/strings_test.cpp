/*
 * Runs the trim, append and prefix helpers on short literals; the append buffers are prefilled
 * with X so that a stray write shows.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Copies the malloc'd result so it can be freed here; the placeholder text keeps a failed
// allocation distinct from an empty result.
std::string trimmed(const char *s) {
  char *copy = tavo_my_strtrim(s);
  std::string result = copy != nullptr ? copy : "<null>";
  free(copy);
  return result;
}

TEST(Strtrim, RemovesOuterWhiteSpaceOnly) {
  EXPECT_EQ(trimmed("  a b \t\n"), "a b");
  EXPECT_EQ(trimmed("   "), "");
  EXPECT_EQ(trimmed(""), "");
  EXPECT_EQ(trimmed("x"), "x");
  EXPECT_EQ(trimmed("\v\f\rin  side\r"), "in  side");
}

TEST(Strnadd, FillsTheBufferAndStopsAtItsEnd) {
  char buf[6];
  memset(buf, 'X', sizeof buf);
  uint64_t free_bytes = 4;
  tavo_strnadd(buf, "ab", 2, 4, &free_bytes);
  EXPECT_EQ(free_bytes, 2u);
  EXPECT_STREQ(buf, "ab");
  // Writing resumes at offset 4 - 2 = 2, and only two of the three bytes fit.
  tavo_strnadd(buf, "xyz", 3, 4, &free_bytes);
  EXPECT_EQ(free_bytes, 0u);
  EXPECT_EQ(std::string(buf, 4), "abxy");
  EXPECT_EQ(buf[4], 'X');  // full: no terminator past the end
  tavo_strnadd(buf, "more", 4, 4, &free_bytes);
  EXPECT_EQ(free_bytes, 0u);
  EXPECT_EQ(buf[4], 'X');
}

TEST(Strnadd, FreeCountLargerThanTheBufferWritesNothing) {
  char buf[4] = {'X', 'X', 'X', 'X'};
  // With 10 free of 4, size minus free would wrap around, so the call returns before computing it.
  uint64_t free_bytes = 10;
  tavo_strnadd(buf, "ab", 2, 4, &free_bytes);
  EXPECT_EQ(free_bytes, 10u);
  EXPECT_EQ(std::string(buf, 4), "XXXX");
}

TEST(HasPrefix, Cases) {
  // An empty prefix compares zero characters, so it matches.
  EXPECT_EQ(tavo_has_prefix("abc", ""), 1);
  EXPECT_EQ(tavo_has_prefix("abc", "ab"), 1);
  EXPECT_EQ(tavo_has_prefix("abc", "abc"), 1);
  EXPECT_EQ(tavo_has_prefix("ab", "abc"), 0);
  EXPECT_EQ(tavo_has_prefix("abc", "b"), 0);
  EXPECT_EQ(tavo_has_prefix(nullptr, "a"), -1);
  EXPECT_EQ(tavo_has_prefix("a", nullptr), -1);
}

}  // namespace
