/*
 * These tests drive the set-up, use and release of the pattern database through the process-wide
 * g_pd state. They build small images in memory with image_builder, write them to the plain or
 * versioned path with chosen modification times, and check what tavo_pd_database_init leaves
 * behind. Most start from good_image and patch single header fields at fixed byte offsets. The
 * fixture clears both files before a test and releases the mapping after it, so no state passes
 * from one test to the next. The last tests need no file: they cover the info bytes, the version
 * number and the Hyperscan checksum.
 */
#include "ruledb/pattern_db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <hs/hs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ruledb/paths.h"
#include "tests/support/files.h"
#include "tests/support/private_mounts.h"

namespace {

constexpr uint64_t kInvalid = ~0ull;

// A minimal pattern database image: header, an empty function list, a
// database list and the Hyperscan databases it names, each placed at a
// 64-byte aligned offset in the in-memory form Hyperscan scans.
struct image_builder {
  // The 96 header bytes plus one slot of the functions array. Zero is an invalid offset, so every
  // offset field left unset here reads as absent.
  std::vector<unsigned char> bytes = std::vector<unsigned char>(96 + 8, 0);

  image_builder() {
    put64(0, tavo::kPdMagic);
    put64(8, tavo::kPdVersion);
    put64(96, kInvalid);  // no functions
    put64(32, 96);        // initial_bits: bit_words is 0, any valid offset in the file
  }
  // Overwrites in place and never grows the image, so the bytes must already exist. memcpy allows
  // any position, including misaligned ones.
  void put64(size_t at, uint64_t v) { memcpy(&bytes[at], &v, 8); }
  void put32(size_t at, uint32_t v) { memcpy(&bytes[at], &v, 4); }
  // Pads the end of the image with zeros up to a multiple of to and returns that offset. A fresh
  // image has 104 bytes, so align(64) computes 167 / 64 * 64 = 128, where the first database then
  // starts.
  size_t align(size_t to) {
    size_t at = (bytes.size() + to - 1) / to * to;
    bytes.resize(at, 0);
    return at;
  }
  // Appends a block-mode database of one literal; returns its offset.
  uint64_t add_database(const char *pattern) {
    hs_database_t *db = nullptr;
    hs_compile_error_t *error = nullptr;
    EXPECT_EQ(hs_compile(pattern, 0, HS_MODE_BLOCK, nullptr, &db, &error), HS_SUCCESS);
    char *serialized = nullptr;
    size_t serialized_size = 0;
    EXPECT_EQ(hs_serialize_database(db, &serialized, &serialized_size), HS_SUCCESS);
    size_t size = 0;
    // The serialized form and the form Hyperscan scans differ in size. This asks for the latter,
    // which is what the image must hold.
    EXPECT_EQ(hs_serialized_database_size(serialized, serialized_size, &size), HS_SUCCESS);
    size_t at = align(64);
    bytes.resize(at + size, 0);
    // Build at an aligned scratch copy, then place the bytes.
    void *aligned = aligned_alloc(64, (size + 63) / 64 * 64);
    // The scratch copy and its place in the file both start at a multiple of 64, so in the
    // page-aligned mapping the database has the same alignment as where it was deserialized.
    EXPECT_EQ(hs_deserialize_database_at(serialized, serialized_size,
                                         static_cast<hs_database_t *>(aligned)),
              HS_SUCCESS);
    memcpy(&bytes[at], aligned, size);
    free(aligned);
    free(serialized);
    hs_free_database(db);
    return at;
  }
  // Writes the database list (entries then an invalid one).
  void set_database_list(const std::vector<uint64_t> &entries) {
    // The databases must be added first, because their offsets are the entries. The list then ends
    // the image, which makes the last eight bytes its ending slot and the image size a multiple of
    // 8.
    size_t at = align(8);
    bytes.resize(at + 8 * (entries.size() + 1), 0);
    for (size_t i = 0; i < entries.size(); ++i) put64(at + 8 * i, entries[i]);
    put64(at + 8 * entries.size(), kInvalid);
    put64(56, at);
  }
  std::string str() const { return std::string(bytes.begin(), bytes.end()); }
};

// The order of the two databases in the list matters: the scan test pairs entry 0 with "foo" and
// entry 1 with "ba[rz]".
std::string good_image(int32_t signature = 77) {
  image_builder b;
  uint64_t a = b.add_database("foo");
  uint64_t c = b.add_database("ba[rz]");
  b.set_database_list({a, c});
  b.put32(16, static_cast<uint32_t>(signature));
  return b.str();
}

class PatternDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(system("mkdir -p /usr/share/tavo-php-opts/sigs/PA_RULES_VERSION"), 0);
    unlink(tavo::kVersionedPatternDb);
    unlink(tavo::kPlainPatternDb);
    tavo_pd_set_v2_database_paths(tavo::kVersionedPatternDb, tavo::kPlainPatternDb);
  }
  // Without this, a mapping would outlive its test, and the first test expects none before any
  // file exists.
  void TearDown() override { tavo_pd_database_deinit(); }
};

TEST_F(PatternDb, ChoosesTheNewerFileAndTheVersionedOneOnATie) {
  EXPECT_EQ(tavo_pd_database_init(), 0);
  EXPECT_EQ(tavo::g_pd.mapping, nullptr);

  tavo_test::write_file_at(tavo::kPlainPatternDb, good_image(2), 1000);
  ASSERT_EQ(tavo_pd_database_init(), 1);
  EXPECT_STREQ(tavo_get_current_db_path(), tavo::kPlainPatternDb);
  EXPECT_EQ(tavo_get_current_db_sig(), 2);
  EXPECT_NE(tavo::g_pd.scratch, nullptr);

  // Both files now carry time 1000, so only the tie rule can decide. The differing signatures show
  // which content was mapped.
  tavo_test::write_file_at(tavo::kVersionedPatternDb, good_image(1), 1000);
  ASSERT_EQ(tavo_pd_database_init(), 1);
  EXPECT_STREQ(tavo_get_current_db_path(), tavo::kVersionedPatternDb);
  EXPECT_EQ(tavo_get_current_db_sig(), 1);

  tavo_test::write_file_at(tavo::kPlainPatternDb, good_image(2), 1001);
  ASSERT_EQ(tavo_pd_database_init(), 1);
  EXPECT_EQ(tavo_get_current_db_sig(), 2);

  // Neither file: the mapped database stays in use.
  unlink(tavo::kVersionedPatternDb);
  unlink(tavo::kPlainPatternDb);
  // A result of 0 does not by itself mean that nothing is mapped: with no file to open the old
  // database stays, while a refused file leaves none (see DamagedFilesAreRefused).
  EXPECT_EQ(tavo_pd_database_init(), 0);
  EXPECT_EQ(tavo_get_current_db_sig(), 2);
}

TEST_F(PatternDb, ScansInPlaceWithTheSharedScratch) {
  tavo_test::write_file_at(tavo::kPlainPatternDb, good_image(), 1000);
  ASSERT_EQ(tavo_pd_database_init(), 1);
  pd_view view = tavo::pattern_db_view();
  const pattern_db_header *header = pd_header(view);
  ASSERT_NE(header, nullptr);
  const char *subjects[] = {"xxfooxx", "xbazx"};
  for (int i = 0; i < 2; ++i) {
    const hs_database_t *db = pd_hs_database(view, pd_offset_at(view, header->database_list, i));
    ASSERT_NE(db, nullptr);
    int hits = 0;
    // Returning 0 tells Hyperscan to go on scanning, so hits counts every match and not just the
    // first.
    auto on_match = [](unsigned, unsigned long long, unsigned long long, unsigned, void *ctx) {
      ++*static_cast<int *>(ctx);
      return 0;
    };
    ASSERT_EQ(hs_scan(db, subjects[i], strlen(subjects[i]), 0, tavo::g_pd.scratch, on_match, &hits),
              HS_SUCCESS);
    EXPECT_EQ(hits, 1) << subjects[i];
  }
}

// Files that are refused like a wrong magic number: nothing stays mapped,
// and a database mapped earlier has already been released.
TEST_F(PatternDb, DamagedFilesAreRefused) {
  const std::string good = good_image();
  image_builder probe;
  uint64_t first_db = probe.add_database("foo");  // same placement as in good_image
  auto patched64 = [&](size_t at, uint64_t v) {
    std::string s = good;
    memcpy(&s[at], &v, 8);
    return s;
  };
  auto with_bits = [&](int32_t bit_words, uint64_t initial_bits) {
    std::string s = good;
    memcpy(&s[20], &bit_words, 4);
    memcpy(&s[32], &initial_bits, 8);
    return s;
  };
  std::string bad_body = good;
  // Changes bits inside the first database but no size or offset, so only the checksum can reveal
  // it.
  bad_body[first_db + 200] ^= 0x5a;
  uint64_t list = 0;
  memcpy(&list, &good[56], 8);
  struct Case {
    const char *what;
    std::string bytes;
  };
  // Each case breaks one rule of set-up. An entry at good.size() - 8 starts inside the file but
  // leaves eight bytes, too few for a database. Two initial words at that same offset need 16
  // bytes and so run past the end.
  const Case cases[] = {
      {"version 1793", patched64(8, 1793)},
      {"wrong magic", patched64(0, 0x3600360036003601ull)},
      {"empty file", ""},
      {"shorter than the header", good.substr(0, 50)},
      {"database list outside the file", patched64(56, good.size() + 64)},
      {"database entry outside the file", patched64(list, good.size() - 8)},
      {"database entry not a database", patched64(list, 96)},
      {"truncated inside a database", good.substr(0, first_db + 300)},
      {"damaged database body", bad_body},
      {"bit_words above the limit", with_bits(tavo::kPdMaxBitWords + 1, 96)},
      {"negative bit_words", with_bits(-1, 96)},
      {"initial_bits 0", with_bits(0, 0)},
      {"initial_bits all ones", with_bits(0, kInvalid)},
      {"initial_bits misaligned", with_bits(1, 100)},
      {"initial_bits past the end", with_bits(0, good.size() + 8)},
      {"initial bits cut by the end", with_bits(1, good.size() - 4)},
      {"initial bits ending past the end", with_bits(2, good.size() - 8)},
  };
  time_t mtime = 2000;
  for (const auto &c : cases) {
    // Mapping a good file first makes the null checks below meaningful: they prove that the
    // refusal released a live mapping. Times rise with each write (2001 good, 2002 damaged, 2003
    // good), so a rewritten file is always the newer one.
    tavo_test::write_file_at(tavo::kPlainPatternDb, good, ++mtime);
    ASSERT_EQ(tavo_pd_database_init(), 1) << c.what;
    tavo_test::write_file_at(tavo::kPlainPatternDb, c.bytes, ++mtime);
    EXPECT_EQ(tavo_pd_database_init(), 0) << c.what;
    EXPECT_EQ(tavo::g_pd.mapping, nullptr) << c.what;
    EXPECT_EQ(tavo::g_pd.fd, -1) << c.what;
    EXPECT_EQ(tavo_get_current_db_sig(), 0) << c.what;
  }
}

// The largest match bits accepted, and initial bits that end exactly at the
// file's end.
TEST_F(PatternDb, MatchBitsUpToTheLimitAreAccepted) {
  std::string good = good_image();
  // The edge cases below use good.size() and good.size() - 8 as offsets of words, which must be
  // multiples of 8 to be accepted.
  ASSERT_EQ(good.size() % 8, 0u);
  struct Case {
    int32_t bit_words;
    uint64_t initial_bits;
  };
  // 64 words from offset 96 end at byte 608, inside the image. One word at size - 8 ends exactly
  // at the end. Zero words may even start at the end itself, whereas size + 8 is refused above.
  const Case cases[] = {
      {tavo::kPdMaxBitWords, 96},
      {1, good.size() - 8},
      {0, good.size()},
  };
  time_t mtime = 3000;
  for (const auto &c : cases) {
    std::string s = good;
    memcpy(&s[20], &c.bit_words, 4);
    memcpy(&s[32], &c.initial_bits, 8);
    tavo_test::write_file_at(tavo::kPlainPatternDb, s, ++mtime);
    EXPECT_EQ(tavo_pd_database_init(), 1) << c.bit_words << " " << c.initial_bits;
  }
}

TEST_F(PatternDb, EmptyDatabaseListNeedsNoScratch) {
  image_builder b;
  b.set_database_list({});
  tavo_test::write_file_at(tavo::kPlainPatternDb, b.str(), 1000);
  EXPECT_EQ(tavo_pd_database_init(), 1);
  EXPECT_NE(tavo::g_pd.mapping, nullptr);
  EXPECT_EQ(tavo::g_pd.scratch, nullptr);
  // The index still has a block, since its function table has at least two slots even without
  // functions.
  EXPECT_NE(tavo::g_pd.index.block, nullptr);
  tavo_pd_database_deinit();
  tavo_pd_database_deinit();  // twice is harmless
  EXPECT_EQ(tavo::g_pd.mapping, nullptr);
  EXPECT_EQ(tavo::g_pd.index.block, nullptr);
}

TEST_F(PatternDb, SignatureIsSignExtended) {
  tavo_test::write_file_at(tavo::kPlainPatternDb, good_image(-1), 1000);
  ASSERT_EQ(tavo_pd_database_init(), 1);
  EXPECT_EQ(tavo_get_current_db_sig(), -1);
  tavo_pd_database_deinit();
  EXPECT_EQ(tavo_get_current_db_sig(), 0);
}

TEST(PatternDbInfo, MakeInfoBytes) {
  struct Case {
    uint64_t flags;
    unsigned char expected[3];
  };
  // Byte 0 is the letter. Byte 1 is 0x30 for flags 0 and 0x64 otherwise, even when only bit 32 is
  // set, so all 64 bits count. Byte 2 is 0x50 when 0x1 and 0x20 are both set (0x21, 0x7DE9), 0x40
  // for 0x1 alone, and 0x30 in the other cases.
  const Case cases[] = {
      {0, {0x65, 0x30, 0x30}},    {1, {0x65, 0x64, 0x40}},      {0x21, {0x65, 0x64, 0x50}},
      {4, {0x65, 0x64, 0x30}},    {0x7DE9, {0x65, 0x64, 0x50}}, {0x8000, {0x65, 0x64, 0x30}},
      {0x100000000ull, {0x65, 0x64, 0x30}},
  };
  for (const auto &c : cases) {
    function_entry entry = {};
    entry.letter = 0x65;
    entry.flags = c.flags;
    unsigned char info[4] = {0, 0, 0, 0xEE};
    tavo_pd_database_make_info(&entry, info);
    EXPECT_EQ(memcmp(info, c.expected, 3), 0) << std::hex << c.flags;
    EXPECT_EQ(info[3], 0xEE);  // no terminator
  }
}

TEST(PatternDbVersion, StoresAnyValue) {
  tavo_set_database_version(7);
  EXPECT_EQ(tavo_get_database_version(), 7);
  tavo_set_database_version(0);
  EXPECT_EQ(tavo_get_database_version(), 0);
}

// The database header fields the integrity check reads sit where the
// Hyperscan build in use puts them.
TEST(HyperscanHeader, ChecksumFieldsAgreeWithHyperscan) {
  hs_database_t *db = nullptr;
  hs_compile_error_t *error = nullptr;
  ASSERT_EQ(hs_compile("ab+c", 0, HS_MODE_BLOCK, nullptr, &db, &error), HS_SUCCESS);
  size_t size = 0;
  ASSERT_EQ(hs_database_size(db, &size), HS_SUCCESS);
  EXPECT_TRUE(tavo::hs_database_intact(db, size));
  // Serialising checks the same checksum on the way back in.
  char *bytes = nullptr;
  size_t length = 0;
  ASSERT_EQ(hs_serialize_database(db, &bytes, &length), HS_SUCCESS);
  std::vector<unsigned char> copy(static_cast<unsigned char *>(static_cast<void *>(db)),
                                  static_cast<unsigned char *>(static_cast<void *>(db)) + size);
  // Damages a private copy, so the original stays valid for hs_free_database. A single changed bit
  // must be enough to fail the check.
  copy[size / 2] ^= 1;
  EXPECT_FALSE(tavo::hs_database_intact(reinterpret_cast<hs_database_t *>(copy.data()), size));
  free(bytes);
  hs_free_database(db);
}

}  // namespace
