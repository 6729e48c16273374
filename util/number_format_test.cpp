/*
 * Checks the formatters' text and returned length together, at the edges of their value and base
 * ranges.
 */
#include "util/number_format.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// INT_MIN matters because negating it would overflow; it must take the same path to "0" as -5. 35
// in base 36 reaches the last digit character.
TEST(Itoa, FormatsPositiveValuesAndClampsTheRestToZero) {
  struct Case {
    int value;
    int base;
    const char *text;
  };
  const Case cases[] = {
      {0, 10, "0"},     {-5, 10, "0"},        {255, 16, "ff"},
      {10, 10, "10"},   {5, 2, "101"},        {35, 36, "z"},
      {INT_MAX, 10, "2147483647"}, {INT_MIN, 10, "0"},
  };
  for (const auto &c : cases) {
    char out[70];
    EXPECT_EQ(tavo_itoa(c.value, out, c.base), static_cast<int>(strlen(c.text)));
    EXPECT_STREQ(out, c.text) << c.value << " base " << c.base;
  }
}

// INT64_MAX is 2^63 - 1: 63 one bits in base 2, so 64 bytes with the terminator, and 16 digits in
// base 16.
TEST(Ltoa, SixtyFourBitValues) {
  char out[70];
  EXPECT_EQ(tavo_ltoa(INT64_MAX, out, 2), 63);
  EXPECT_EQ(std::string(out), std::string(63, '1'));
  EXPECT_EQ(tavo_lltoa(INT64_MAX, out, 16), 16);
  EXPECT_STREQ(out, "7fffffffffffffff");
  EXPECT_EQ(tavo_lltoa(-1, out, 10), 1);
  EXPECT_STREQ(out, "0");
}

TEST(Itoa, BaseOutsideTheRangeWritesNothing) {
  char out[8];
  EXPECT_EQ(tavo_itoa(12, out, 0), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(tavo_ltoa(12, out, 1), 0);
  EXPECT_EQ(tavo_lltoa(12, out, 37), 0);
}

// Unlike the other formatters, tavo_hex turns 0 into an empty string. Zeros inside the number
// stay, as 256 shows, and the widest value fills all 17 bytes with its terminator.
TEST(Hex, DigitsWithoutLeadingZeros) {
  char out[17];
  EXPECT_EQ(tavo_hex(0, out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(tavo_hex(255, out), 2u);
  EXPECT_STREQ(out, "ff");
  EXPECT_EQ(tavo_hex(256, out), 3u);
  EXPECT_STREQ(out, "100");
  EXPECT_EQ(tavo_hex(UINT64_MAX, out), 16u);
  EXPECT_STREQ(out, "ffffffffffffffff");
  EXPECT_EQ(tavo_hex(0xabc0def, out), 7u);
  EXPECT_STREQ(out, "abc0def");
}

}  // namespace
