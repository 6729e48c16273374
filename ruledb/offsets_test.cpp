// The pattern database's offset helpers at and over the mapping's edges, and
// the run-time bit helpers.
#include "ruledb/offsets.h"

#include <gtest/gtest.h>
#include <hs/hs.h>
#include <pcre.h>

#include <cstring>
#include <vector>

#include "ruledb/match_records.h"

namespace {

// A 8-aligned buffer standing in for a mapping.
struct Image {
  // Storage in 64-bit words gives the buffer the 8-byte alignment that the helpers' casts rely on.
  std::vector<uint64_t> words;
  // Rounds up to whole words and fills them with zeros: 13 bytes become 2 words, or 16 bytes.
  explicit Image(size_t bytes) : words((bytes + 7) / 8, 0) {}
  unsigned char *data() { return reinterpret_cast<unsigned char *>(words.data()); }
  // The length is independent of the buffer's size, so a test can cut a record short without
  // rebuilding it. The view borrows the buffer, so the Image must outlive it.
  pd_view view(uint64_t length) { return pd_view{data(), length}; }
};

TEST(PdOffsets, ValidOffset) {
  EXPECT_FALSE(pd_valid_offset(0));
  EXPECT_FALSE(pd_valid_offset(~0ULL));
  EXPECT_TRUE(pd_valid_offset(1));
  EXPECT_TRUE(pd_valid_offset(~0ULL - 1));
}

TEST(PdOffsets, BytesAtAndOverTheEdge) {
  Image img(256);
  pd_view v = img.view(256);
  // ok tells whether pd_bytes should return a pointer; when it does, the pointer must also be
  // exactly base plus offset.
  struct Case {
    uint64_t off, size;
    bool ok;
  } cases[] = {
      {0, 1, false},            // offset 0 is never valid
      {~0ULL, 0, false},        // all ones never valid
      {8, 248, true},           // ends exactly at the end
      {8, 249, false},          // one byte over
      {255, 1, true},           // last byte
      {256, 0, true},           // empty record at the end
      {256, 1, false},          // starts at the end
      {257, 0, false},          // past the end
      {8, ~0ULL, false},        // size overflows
      {~0ULL - 1, 2, false},    // off + size wraps around
      {200, ~0ULL - 100, false},
  };
  for (const Case &c : cases) {
    const unsigned char *p = pd_bytes(v, c.off, c.size);
    EXPECT_EQ(p != nullptr, c.ok) << c.off << "+" << c.size;
    if (c.ok) {
      EXPECT_EQ(p, img.data() + c.off);
    }
  }
  EXPECT_EQ(pd_bytes(pd_view{nullptr, 256}, 8, 1), nullptr);
  EXPECT_EQ(pd_aligned_bytes(v, 9, 1), nullptr);
  EXPECT_NE(pd_aligned_bytes(v, 16, 1), nullptr);
}

TEST(PdOffsets, FixedRecordsNeedTheirWholeSize) {
  Image img(512);
  pd_view v = img.view(512);
  // 512 - 64 is 448, where the 64-byte entry ends exactly at the edge. The next line's 456 is also
  // aligned, but leaves only 56 bytes.
  EXPECT_NE(pd_function(v, 512 - 64), nullptr);
  EXPECT_EQ(pd_function(v, 512 - 56), nullptr);
  EXPECT_EQ(pd_function(v, 100), nullptr);  // misaligned
  EXPECT_NE(pd_group(v, 496), nullptr);     // 12 bytes fit in 16
  EXPECT_EQ(pd_group(v, 504), nullptr);     // 12 bytes do not fit in 8
  // Mask tails are part of the record.
  EXPECT_NE(pd_pattern_rule(v, 512 - 32 - 8 * 4, 4), nullptr);
  // The rule takes 32 fixed bytes plus 8 per mask word. From 448, four words need 64 bytes and
  // just fit; five need 72.
  EXPECT_EQ(pd_pattern_rule(v, 512 - 32 - 8 * 4, 5), nullptr);
  // Here the fixed part is 8 bytes: from 488, two mask words need 24 bytes and end at 512, while
  // three need 32.
  EXPECT_NE(pd_suppression(v, 512 - 8 - 8 * 2, 2), nullptr);
  EXPECT_EQ(pd_suppression(v, 512 - 8 - 8 * 2, 3), nullptr);
  EXPECT_EQ(pd_pattern_rule(v, 8, -1), nullptr);
  EXPECT_EQ(pd_pattern_rule(v, 8, tavo::kPdMaxBitWords + 1), nullptr);
  // No words at the very end is a valid empty range, but offset 0 is refused even for a count of
  // 0.
  EXPECT_NE(pd_words(v, 512, 0), nullptr);
  EXPECT_EQ(pd_words(v, 512, 1), nullptr);
  EXPECT_EQ(pd_words(v, 0, 0), nullptr);
}

TEST(PdOffsets, HeaderAndBitWords) {
  Image img(256);
  auto *h = reinterpret_cast<pattern_db_header *>(img.data());
  EXPECT_EQ(pd_header(img.view(95)), nullptr);
  EXPECT_NE(pd_header(img.view(96)), nullptr);
  for (int32_t words : {-1, 0, 3, tavo::kPdMaxBitWords, tavo::kPdMaxBitWords + 1}) {
    // h points into the buffer behind the views, so each write is seen by the next pd_bit_words
    // call.
    h->bit_words = words;
    int32_t expect = (words < 0 || words > tavo::kPdMaxBitWords) ? -1 : words;
    EXPECT_EQ(pd_bit_words(img.view(256)), expect);
  }
  EXPECT_EQ(pd_bit_words(img.view(10)), -1);
}

TEST(PdOffsets, OffsetListsEndSafely) {
  Image img(128);
  // Word 12 is byte 96, so the list fills words 12 to 15 and index 3 is the last that fits: (128 -
  // 96) / 8 = 4.
  uint64_t *w = img.words.data();
  w[12] = 40;  // array at 96: entries 40, 48, then the mapping ends
  w[13] = 48;
  w[14] = 56;
  w[15] = 64;
  pd_view v = img.view(128);
  EXPECT_EQ(pd_offset_at(v, 96, 0), 40u);
  EXPECT_EQ(pd_offset_at(v, 96, 3), 64u);
  EXPECT_EQ(pd_offset_at(v, 96, 4), tavo::kPdInvalidOffset);  // past the end
  EXPECT_EQ(pd_offset_at(v, 96, ~0ULL / 4), tavo::kPdInvalidOffset);  // index * 8 overflows
  EXPECT_EQ(pd_offset_at(v, 0, 0), tavo::kPdInvalidOffset);
  EXPECT_EQ(pd_offset_at(v, ~0ULL, 0), tavo::kPdInvalidOffset);
  EXPECT_EQ(pd_offset_at(v, 97, 0), tavo::kPdInvalidOffset);
  // Only 4 bytes follow offset 96, and 4 / 8 is 0, so even index 0 is refused.
  EXPECT_EQ(pd_offset_at(img.view(100), 96, 0), tavo::kPdInvalidOffset);  // entry cut short
}

TEST(PdOffsets, StringsMustEndInsideTheMapping) {
  Image img(32);
  // Six bytes include the terminator, which lands on byte 13. A view of 13 bytes therefore ends
  // just before it.
  std::memcpy(img.data() + 8, "fopen", 6);
  // Fills bytes 16 to 31, up to the end of the buffer, so no zero follows offset 16.
  std::memset(img.data() + 16, 'x', 16);
  EXPECT_STREQ(pd_string(img.view(32), 8), "fopen");
  EXPECT_EQ(pd_string(img.view(32), 16), nullptr);  // no terminator before the end
  EXPECT_EQ(pd_string(img.view(13), 8), nullptr);   // terminator cut off
  EXPECT_EQ(pd_string(img.view(32), 32), nullptr);
}

TEST(PdOffsets, ConfirmEntryHoldsItsWholePattern) {
  const char *err;
  int erroff;
  pcre *re = pcre_compile("ab+c", PCRE_ANCHORED, &err, &erroff, nullptr);
  ASSERT_NE(re, nullptr);
  size_t size = 0;
  // The size PCRE reports for the compiled pattern is the number of bytes to copy, and must match
  // the size word that pd_confirm reads from the image.
  ASSERT_EQ(pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size), 0);
  // 16 unused bytes, since offset 0 is never valid, then the 16 fixed bytes of the entry at 16,
  // then the pattern at 32.
  Image img(16 + 16 + size);
  std::memcpy(img.data() + 32, re, size);
  pcre_free(re);
  // The buffer may be rounded up to a whole word, so the exact end is kept here for the one-byte
  // cut below.
  uint64_t total = 32 + size;
  EXPECT_NE(pd_confirm(img.view(total), 16), nullptr);
  EXPECT_EQ(pd_confirm(img.view(total - 1), 16), nullptr);  // image cut by one byte
  img.data()[32] ^= 1;                                      // damaged magic
  EXPECT_EQ(pd_confirm(img.view(total), 16), nullptr);
}

TEST(PdOffsets, HyperscanDatabaseInPlace) {
  hs_database_t *db = nullptr;
  hs_compile_error_t *cerr = nullptr;
  ASSERT_EQ(hs_compile("passthru", 0, HS_MODE_BLOCK, nullptr, &db, &cerr), HS_SUCCESS);
  char *ser = nullptr;
  size_t ser_len = 0, size = 0;
  // Serializing and then deserializing into the buffer puts a usable database at a chosen offset,
  // as in a mapped file. The serialized bytes are a separate copy, so db can be freed at once.
  ASSERT_EQ(hs_serialize_database(db, &ser, &ser_len), HS_SUCCESS);
  hs_free_database(db);
  // This is the size of the database once deserialized, not the length of the serialized form.
  ASSERT_EQ(hs_serialized_database_size(ser, ser_len, &size), HS_SUCCESS);
  Image img(64 + size);
  ASSERT_EQ(hs_deserialize_database_at(ser, ser_len,
                                       reinterpret_cast<hs_database_t *>(img.data() + 64)),
            HS_SUCCESS);
  free(ser);
  EXPECT_NE(pd_hs_database(img.view(64 + size), 64), nullptr);
  EXPECT_EQ(pd_hs_database(img.view(64 + size - 1), 64), nullptr);
  // Offset 8 is aligned and has enough bytes for the header probe, so it is hs_database_size that
  // refuses it.
  EXPECT_EQ(pd_hs_database(img.view(64 + size), 8), nullptr);  // zeros: no database
  // Only 36 bytes remain after offset 64, fewer than the 128-byte probe, so Hyperscan is not asked
  // at all.
  EXPECT_EQ(pd_hs_database(img.view(100), 64), nullptr);       // header cut off
}

TEST(MatchBits, BitsOutsideTheWordsInUseAreIgnored) {
  match_bits b{};
  // Two words in use make 0 to 127 the valid bit numbers.
  b.count = 2;
  match_bits_set(b.words, b.count, 0);
  match_bits_set(b.words, b.count, 127);
  match_bits_set(b.words, b.count, 128);  // outside: ignored
  match_bits_set(b.words, b.count, -1);
  EXPECT_EQ(b.words[0], 1u);
  // Bit 127 is bit 63 of word 1, since 127 = 64 + 63.
  EXPECT_EQ(b.words[1], 1ULL << 63);
  // Bit 128 would have been bit 0 of this word, which lies in the storage but beyond the count.
  EXPECT_EQ(b.words[2], 0u);
  EXPECT_TRUE(match_bits_test(b.words, b.count, 127));
  EXPECT_FALSE(match_bits_test(b.words, b.count, 128));
  match_bits_clear(b.words, b.count, 127);
  EXPECT_EQ(b.words[1], 0u);
  uint64_t mask[2] = {1, 0};
  EXPECT_TRUE(match_bits_cover(b.words, mask, 2));
  // Asks for bit 66, which is not set: word 1 became zero when bit 127 was cleared.
  mask[1] = 4;
  EXPECT_FALSE(match_bits_cover(b.words, mask, 2));
  // With a count of 0 no word is compared, so the same mask now counts as covered.
  EXPECT_TRUE(match_bits_cover(b.words, mask, 0));
}

}  // namespace
