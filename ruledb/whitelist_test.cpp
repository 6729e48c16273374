/*
 * Checks the whitelist loader end to end: tests build version 3 or 4 file images in memory, write
 * them to a temporary file, load that into a typed map and then ask whether given rule ids are
 * listed. Lookups take no map argument: they depend on the script entry placed in the global
 * script state and on a global entry that loading can set. The fixture therefore clears both the
 * map and that state after each test. Further cases cover damaged input, unsupported versions, the
 * text dump and the switch between buffers at 100000 bytes.
 */
#include "ruledb/whitelist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "containers/typed_map.h"
#include "context/current_script.h"
#include "tests/support/files.h"

namespace {

struct v3_record {
  std::string name;
  std::vector<uint32_t> ids;  // up to 32
};

// The count is written as a single byte, so a record can carry at most 255 ids.
struct v4_record {
  std::string name;
  std::vector<uint32_t> ids;
};

// Appends the value in the host's byte order, by copying its memory.
void put_u32(std::string &out, uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); }

std::string v3_file(const std::vector<v3_record> &records) {
  std::string out;
  put_u32(out, 3);
  for (const auto &r : records) {
    // Starting from zeros terminates the name and pads the unused id slots. Bytes 0 to 3 stay 0,
    // the name starts at 4 and the ids at 4100; 32 ids end exactly at 4100 + 128 = 4228, the
    // record size, so a longer list would write past the string.
    std::string rec(tavo::kWhitelistV3RecordSize, '\0');
    memcpy(&rec[4], r.name.data(), r.name.size());
    for (size_t i = 0; i < r.ids.size(); ++i) memcpy(&rec[4100 + 4 * i], &r.ids[i], 4);
    out += rec;
  }
  return out;
}

std::string v4_file(const std::vector<v4_record> &records) {
  std::string out;
  put_u32(out, 4);
  for (const auto &r : records) {
    // The length counts the terminating zero, so "a.php" is stored as 6.
    uint16_t length = static_cast<uint16_t>(r.name.size() + 1);
    out.append(reinterpret_cast<const char *>(&length), 2);
    out += r.name;
    out += '\0';
    out += static_cast<char>(r.ids.size());
    for (uint32_t id : r.ids) put_u32(out, id);
  }
  return out;
}

class Whitelist : public ::testing::Test {
 protected:
  void SetUp() override { path_ = tavo_test::make_temp_file("tavo_wl_"); }
  void TearDown() override {
    tavo_free_rules_whitelist(&map_);
    tavo_free_wl_buffer();
    // The pointer is global and would otherwise still refer to this test's data when the next test
    // runs.
    tavo::g_script.script_whitelist = nullptr;
    unlink(path_.c_str());
  }
  void load(const std::string &bytes, int dump_fd = -1) {
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before the reader opens it.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    tavo_read_whitelist_from_file2(&map_, path_.c_str(), dump_fd);
  }
  // Makes name's entry the current script's whitelist, as the current-script
  // operation does.
  void use_script(const char *name) {
    tavo::g_script.script_whitelist = tavo::typed_map_get_pointer(&map_, name);
  }
  std::string dump(const std::string &bytes) {
    std::string name = tavo_test::make_temp_file("tavo_wl_dump_");
    int fd = open(name.c_str(), O_WRONLY);
    load(bytes, fd);
    close(fd);
    std::string text = tavo_test::read_file(name);
    unlink(name.c_str());
    return text;
  }
  typed_map map_ = {};
  std::string path_;
};

TEST_F(Whitelist, Version3RecordsSortedAndSearched) {
  // Ids come back in descending order with the zero padding last: 5, 0, 9 is read as 9, 5, 0.
  load(v3_file({{"/var/www/a.php", {5, 0, 9}}, {"/var/www/all.php", {}}}));
  EXPECT_EQ(tavo::whitelist_api_version(), 3u);
  EXPECT_EQ(map_.header.node_count, 2u);
  const auto *ids = static_cast<const uint32_t *>(tavo::typed_map_get_pointer(&map_, "/var/www/a.php"));
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(ids[0], 9u);
  EXPECT_EQ(ids[1], 5u);
  EXPECT_EQ(ids[2], 0u);

  use_script("/var/www/a.php");
  struct Case {
    uint32_t id;
    int listed;
  };
  // 7 falls between two stored ids and 10 lies above the largest, so both ways of missing are
  // tried; 0 matches the stored zero.
  for (Case c : {Case{9, 1}, Case{5, 1}, Case{7, 0}, Case{0, 1}, Case{10, 0}}) {
    EXPECT_EQ(tavo_is_file_white_listed(c.id), c.listed) << c.id;
  }
  use_script("/var/www/all.php");  // all ids 0: every rule
  EXPECT_EQ(tavo_is_file_white_listed(12345), 1);
  use_script("/var/www/other.php");
  EXPECT_EQ(tavo_is_file_white_listed(9), 0);
}

TEST_F(Whitelist, Version3SizeMustBeAWholeNumberOfRecords) {
  std::string two = v3_file({{"a", {1}}, {"b", {2}}});
  ASSERT_EQ(two.size(), 4u + 2 * 4228);
  load(two);
  EXPECT_EQ(map_.header.node_count, 2u);
  tavo_free_rules_whitelist(&map_);
  // One stray byte makes 4 + 4228 + 1 = 4233, and the whole file is refused, including its intact
  // first record.
  load(v3_file({{"a", {1}}}) + "x");
  EXPECT_EQ(map_.header.node_count, 0u);
  load(v3_file({}));
  EXPECT_EQ(map_.header.node_count, 0u);
}

TEST_F(Whitelist, Version4CountsAndZeros) {
  load(v4_file({{"none.php", {}}, {"all.php", {0}}, {"some.php", {3, 12, 7}}}));
  EXPECT_EQ(tavo::whitelist_api_version(), 4u);
  use_script("none.php");  // count 0: the entry does not apply
  EXPECT_EQ(tavo_is_file_white_listed(3), 0);
  // A single id 0 lists every rule here, whereas an empty list lists none; in version 3 an empty
  // list is all zeros and lists every rule.
  use_script("all.php");
  EXPECT_EQ(tavo_is_file_white_listed(99), 1);
  use_script("some.php");
  EXPECT_EQ(tavo_is_file_white_listed(12), 1);
  EXPECT_EQ(tavo_is_file_white_listed(7), 1);
  EXPECT_EQ(tavo_is_file_white_listed(3), 1);
  EXPECT_EQ(tavo_is_file_white_listed(4), 0);
}

TEST_F(Whitelist, FirstEmptyNamedRecordIsTheGlobalEntry) {
  load(v3_file({{"", {7, 3}}, {"", {5}}, {"x.php", {1}}}));
  ASSERT_NE(tavo::global_whitelist(), nullptr);
  EXPECT_EQ(tavo_is_file_white_listed(7), 1);  // no script entry needed
  EXPECT_EQ(tavo_is_file_white_listed(3), 1);
  EXPECT_EQ(tavo_is_file_white_listed(5), 0);  // second one went into the map
  EXPECT_NE(tavo::typed_map_get_pointer(&map_, ""), nullptr);
  // This entry holds only id 1, so 7 is still found through the global entry.
  use_script("x.php");
  EXPECT_EQ(tavo_is_file_white_listed(7), 1);
  // Freeing the map must drop the global entry too, or it would carry over into later loads.
  tavo_free_rules_whitelist(&map_);
  EXPECT_EQ(tavo::global_whitelist(), nullptr);
}

// Damaged version-4 files keep the records before the first that does not
// fit; unterminated names are skipped without reading past their record.
TEST_F(Whitelist, Version4DamagedRecords) {
  // 4 bytes of version, 13 for a.php and 17 for b.php: 34 in all. Cutting 2 bytes splits b.php's
  // last id, leaving only a.php.
  std::string good = v4_file({{"a.php", {1}}, {"b.php", {2, 3}}});
  struct Case {
    const char *what;
    std::string bytes;
    uint32_t loaded;
  };
  std::string bad_record;
  {
    uint16_t length = 3;
    bad_record.append(reinterpret_cast<const char *>(&length), 2);
    bad_record += "xyz";  // no terminator in the key
    bad_record += '\0';   // count 0
  }
  std::string unterminated = good + bad_record + "p";  // "p": the byte after the count
  // The explicit length keeps the embedded zeros, which a plain literal would end at: key length
  // 0, count 0, then one more byte.
  std::string zero_length = good + std::string("\0\0\0p", 4);
  // substr(4) removes the second version word, so only the c.php record follows the bad one.
  std::string after_bad = good + bad_record + v4_file({{"c.php", {4}}}).substr(4);
  const Case cases[] = {
      {"ids run past the end", good.substr(0, good.size() - 2), 1},
      {"count byte is the last byte", good + std::string("\x02\0c\0\0", 5).substr(0, 5), 2},
      {"whole file", good, 2},
      {"unterminated key skipped", unterminated, 2},
      {"zero key length skipped", zero_length, 2},
      {"reading goes on after a skipped record", after_bad, 3},
  };
  for (const auto &c : cases) {
    load(c.bytes);
    EXPECT_EQ(map_.header.node_count, c.loaded) << c.what;
    // Each count must start from an empty map, since the cases share one.
    tavo_free_rules_whitelist(&map_);
  }
}

TEST_F(Whitelist, OtherVersionsLoadNothingButAreRecorded) {
  std::string bytes = v4_file({{"a.php", {1}}});
  // Changes the low byte of the little-endian version word, turning 4 into 5.
  bytes[0] = 5;
  load(bytes);
  EXPECT_EQ(tavo::whitelist_api_version(), 5u);
  EXPECT_EQ(map_.header.node_count, 0u);
  // Any non-null pointer will do: the lookup must answer 0 because of the version, not because no
  // entry is set.
  tavo::g_script.script_whitelist = &bytes[0];
  EXPECT_EQ(tavo_is_file_white_listed(1), 0);
}

TEST_F(Whitelist, DumpText) {
  // (A count-0 record as the very last bytes would not be taken: b.php
  // comes first.)
  std::string text = dump(v4_file({{"b.php", {}}, {"a.php", {0, 12}}}));
  // The padding line carries an address; compare the rest exactly.
  std::vector<std::string> lines;
  size_t start = 0;
  // Collects only lines ended by a newline.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), 8u) << text;
  EXPECT_EQ(lines[0], "---");
  EXPECT_EQ(lines[1], "# API_VER: 4");
  EXPECT_EQ(lines[2], "\"b.php\": []");
  EXPECT_EQ(lines[3], "\"a.php\":");
  EXPECT_TRUE(lines[4].rfind("# rules bad padding warning [0x", 0) == 0 ||
              lines[4].rfind("# rules padding ok [0x", 0) == 0)
      << lines[4];
  EXPECT_EQ(lines[5], "- 0");
  EXPECT_EQ(lines[6], "- 12");
  EXPECT_EQ(lines[7], "...");

  tavo_free_rules_whitelist(&map_);
  // Version 3 cannot tell a stored 0 from padding, so zeros are not printed: a.php shows only 12,
  // and z.php, all zeros, prints as an empty list.
  text = dump(v3_file({{"a.php", {0, 12}}, {"z.php", {}}}));
  EXPECT_NE(text.find("\"a.php\":\n# rules padding ok [0x"), std::string::npos) << text;
  EXPECT_NE(text.find("]\n- 12\n\"z.php\": []\n...\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("- 0\n"), std::string::npos);
}

TEST_F(Whitelist, MissingFileWritesNoDumpLines) {
  char name[] = "/tmp/tavo_wl_dump_XXXXXX";
  int fd = mkstemp(name);
  tavo_read_whitelist_from_file2(&map_, "/nonexistent/whitelist", fd);
  // The descriptor's offset starts at 0 and moves with each write, so 0 shows that nothing was
  // written.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
  close(fd);
  unlink(name);
}

// Files of at least the static buffer's size go to a heap buffer of their
// exact size; the buffer goes back to the static one when released.
TEST_F(Whitelist, LargeFilesUseAHeapBuffer) {
  std::vector<v4_record> records;
  std::string bytes = v4_file({});
  // Ends at 99993 bytes with 5947 records, leaving room for zero padding up to either size tested
  // below.
  while (bytes.size() < 100000 - 16) {
    records.push_back({"s" + std::to_string(records.size()), {1, 2}});
    bytes = v4_file(records);
  }
  bytes.resize(99999, '\0');  // padding after the records stops the reading
  load(bytes);
  size_t static_count = map_.header.node_count;
  EXPECT_GT(static_count, 1000u);
  tavo_free_rules_whitelist(&map_);
  // One byte more reaches the heap case; the same records must load from either buffer.
  bytes.resize(100000, '\0');
  load(bytes);
  EXPECT_EQ(map_.header.node_count, static_count);
  use_script("s7");
  EXPECT_EQ(tavo_is_file_white_listed(2), 1);
}

}  // namespace
