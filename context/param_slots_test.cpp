/*
 * Checks the fixed parameter slots by filling them through the *_new appends and reading them back
 * through the iterator, the index reader, the raw accessor and the block itself. Because the block
 * is process-wide, the fixture resets it before each of its tests. Clearing the parameters only
 * sets the count to zero, so several tests look at bytes that an earlier append left in a slot.
 * The last two tests cover helpers that use no slot state and need no fixture.
 */
#include "context/param_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tavo.h"

namespace {

class ParamSlots : public ::testing::Test {
 protected:
  // A plain clear would keep old texts and lengths; the full reset also zeroes those, so no test
  // depends on what ran before it.
  void SetUp() override { tavo::param_slots_reset(); }
};

TEST_F(ParamSlots, TenAppendsFitTheEleventhIsRefused) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tavo_add_func_param_new("v", 1), 0);
  // All three append functions share one counter, so slots filled through one are full for the
  // others too.
  EXPECT_EQ(tavo_add_func_param_value_new("w", 1), -1);
  EXPECT_EQ(tavo_add_func_param_value_add_new("w", 1), -1);
  EXPECT_EQ(tavo_get_params_new_numb(), 10);
  EXPECT_STREQ(tavo::param_text(9), "v");
}

TEST_F(ParamSlots, LengthRuleAtTheLimit) {
  struct Case {
    size_t length;
    size_t stored;
    int32_t recorded;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {1023, 1023, 1023}, {1024, 1024, 1024},
               {1025, 1024, 1023}, {4000, 1024, 1023}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    // Reuses slot 0 for each case; without it the cases would land in successive slots while the
    // checks kept reading the first.
    tavo_free_func_params_new();
    std::string value(c.length, 'x');
    ASSERT_EQ(tavo_add_func_param_new(value.c_str(), value.size()), 0);
    // For 1025 and 4000 the append writes text[0..1023] and leaves text[1024] alone. That byte is
    // still 0, so strlen stops at 1024 although the recorded length is 1023.
    EXPECT_EQ(strlen(tavo::param_text(0)), c.stored);
    EXPECT_EQ(tavo::param_length(0), c.recorded);
    // The two guard bytes at the end of the text area are never written.
    EXPECT_EQ(tavo::g_params.param_slots[0].text[1025], 0);
    EXPECT_EQ(tavo::g_params.param_slots[0].text[1026], 0);
  }
}

TEST_F(ParamSlots, ShorterValueOverwritesLongerAndStaysTerminated) {
  std::string long_value(1500, 'L');
  ASSERT_EQ(tavo_add_func_param_new(long_value.c_str(), long_value.size()), 0);
  tavo_free_func_params_new();
  ASSERT_EQ(tavo_add_func_param_new("ab", 2), 0);
  // Three bytes are written, 'a', 'b' and NUL, over the earlier run of 'L'.
  EXPECT_STREQ(tavo::param_text(0), "ab");
  // strncpy-style: the copied n + 1 bytes end in NUL; the rest keeps old bytes.
  EXPECT_EQ(tavo::param_text(0)[3], 'L');
}

TEST_F(ParamSlots, NulInsideValueKeepsPrefixAndGivenLength) {
  const char value[] = "abc\0efghij";  // length 10, fourth byte NUL
  ASSERT_EQ(tavo_add_func_param_new(value, 10), 0);
  const char *text = tavo::param_text(0);
  EXPECT_STREQ(text, "abc");
  // Three bytes are copied and the padding runs up to the copied size of 10 + 1, so text[3] to
  // text[10] are zeroed and "efghij" never reaches the slot.
  for (int k = 3; k <= 10; ++k) EXPECT_EQ(text[k], 0) << k;
  EXPECT_EQ(tavo::param_length(0), 10);
}

TEST_F(ParamSlots, NoByteAtOrBeyondTheGivenLengthIsRead) {
  // A buffer without a terminator, ending exactly at the given length:
  // the sanitizer build catches a read of the byte after it.
  auto *value = static_cast<char *>(malloc(5));
  // No terminator is copied in, so the NUL that ends "hello" in the slot must come from the
  // append's own padding.
  memcpy(value, "hello", 5);
  ASSERT_EQ(tavo_add_func_param_new(value, 5), 0);
  EXPECT_STREQ(tavo::param_text(0), "hello");
  free(value);
  auto *big = static_cast<char *>(malloc(1024));
  memset(big, 'b', 1024);
  // 1024 is the longest length that still gets its own terminator written, at text[1024]; the
  // source has no byte there to read. This is the second append, hence slot 1 below.
  ASSERT_EQ(tavo_add_func_param_new(big, 1024), 0);
  EXPECT_EQ(strlen(tavo::param_text(1)), 1024u);
  free(big);
}

TEST_F(ParamSlots, NullValueReadsAsEmpty) {
  // The length is recorded as given even though there is no text, so a reader must not assume that
  // the recorded length equals strlen.
  ASSERT_EQ(tavo_add_func_param_new(nullptr, 7), 0);
  EXPECT_STREQ(tavo::param_text(0), "");
  EXPECT_EQ(tavo::param_length(0), 7);
}

TEST_F(ParamSlots, IterationPositionsAndEnd) {
  tavo_add_func_param_new("one", 3);
  tavo_add_func_param_new("two!", 4);
  tavo_add_func_param_new("three", 5);
  int position = 0;
  // Starts at a value no append here records, so a reader that failed to set it would be noticed.
  int length = -5;
  const char *expected[] = {"one", "two!", "three"};
  for (int i = 0; i < 3; ++i) {
    const char *text = tavo_get_params_new(&position, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, expected[i]);
    EXPECT_EQ(length, static_cast<int>(strlen(expected[i])));
    EXPECT_EQ(position, i + 1);
  }
  // Position 3 equals the count, which ends the iteration and turns the position into -1.
  EXPECT_EQ(tavo_get_params_new(&position, &length), nullptr);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(length, 0);
  length = 9;
  // The position of -1 left by the previous call is itself out of range, so iteration does not
  // restart by itself; a caller must set it back to 0.
  EXPECT_EQ(tavo_get_params_new(&position, &length), nullptr);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(length, 0);
}

TEST_F(ParamSlots, IndexReaderLeavesPositionAndRejectsBadOnes) {
  tavo_add_func_param_new("one", 3);
  tavo_add_func_param_new("two", 3);
  int position = 1;
  int length = 0;
  EXPECT_STREQ(tavo_get_params_index_new(&position, &length), "two");
  EXPECT_EQ(position, 1);
  EXPECT_EQ(length, 3);
  // With two slots in use, 2 is the first unused slot, 10 and 11 lie at and past the last value
  // slot, and the rest are far outside.
  for (int bad : {-1, -100, 2, 10, 11, 1 << 30}) {
    // Must be set again on each pass, because a rejected call overwrites it with -1.
    position = bad;
    length = 5;
    EXPECT_EQ(tavo_get_params_index_new(&position, &length), nullptr) << bad;
    EXPECT_EQ(position, -1);
    EXPECT_EQ(length, 0);
  }
}

TEST_F(ParamSlots, RawSlotCarriesItsPrefix) {
  tavo_add_func_param_new("first", 5);
  tavo_add_func_param_new("second", 6);
  // The 8-byte prefix has no terminator and the text follows it directly, so the slot reads as one
  // string.
  EXPECT_STREQ(tavo_get_params_new_raw(0), "PHPFP_A=first");
  EXPECT_STREQ(tavo_get_params_new_raw(1), "PHPFP_B=second");
  EXPECT_EQ(tavo_get_params_new_raw(2), nullptr);
  EXPECT_EQ(tavo_get_params_new_raw(-1), nullptr);
  EXPECT_EQ(tavo_get_params_new_raw(10), nullptr);
  tavo_free_func_params_new();
  EXPECT_EQ(tavo_get_params_new_raw(0), nullptr);
  EXPECT_STREQ(tavo::param_text(0), "first");  // still in memory
  EXPECT_EQ(tavo_get_params_new_numb(), 0);
}

TEST_F(ParamSlots, PrefixesAtProcessStart) {
  for (int i = 0; i < 10; ++i) {
    char expected[] = "PHPFP_?=";
    expected[6] = static_cast<char>('A' + i);
    EXPECT_EQ(memcmp(tavo::g_params.param_slots[i].prefix, expected, 8), 0) << i;
  }
  // The name is ten characters long, so the comparison runs on past the prefix into the first two
  // text bytes, and the zero byte after them ends it.
  EXPECT_STREQ(tavo::g_params.param_slots[10].prefix, "PHPFP_NAM=");
}

TEST(ParamFlags, ThirdByteMinusZero) {
  EXPECT_EQ(tavo_get_params_flags("ab6"), 6);
  EXPECT_EQ(tavo_get_params_flags("ab0"), 0);
  EXPECT_EQ(tavo_get_params_flags("ab/"), -1);
  const char high[] = {'a', 'b', static_cast<char>(0xB0)};
  // 0xB0 as a signed byte is -80, and subtracting '0' (48) gives -128; read as unsigned it would
  // give 128.
  EXPECT_EQ(tavo_get_params_flags(high), -0x50 - '0');  // a signed byte
}

TEST(AnyopOld, PacksTheTwoLowBytes) {
  EXPECT_EQ(tavo_make_anyop_old(2, 3), 0x03020001u);
  // The first argument is masked to 0xFF and lands in bits 16 to 23; the shift by 24 drops all but
  // 0xAB of the second. The lowest bit is set regardless of the arguments.
  EXPECT_EQ(tavo_make_anyop_old(0x1FF, 0x1AB), 0xABFF0001u);
  EXPECT_EQ(tavo_make_anyop_old(0, 0), 1u);
}

}  // namespace
