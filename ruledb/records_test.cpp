// Stored records are read and written at any address, as they lie in a
// region whose blocks are not aligned; UBSan checks that no access is
// misaligned.
#include "ruledb/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ruledb/pattern_db_records.h"

namespace {

TEST(StoredRecords, FieldsAtAnOddAddressKeepTheirOffsets) {
  std::vector<unsigned char> bytes(1 + sizeof(rule_record) + sizeof(global_data));
  auto *rule = reinterpret_cast<rule_record *>(bytes.data() + 1);  // odd address
  rule->id = 0x1122334455667788ULL;
  rule->level = -3;
  rule->quick_char = 'q';
  rule->fp_map.list_count = 7;
  rule->script_match.literal_len = 42;
  uint64_t id;
  int32_t level, list_count;
  uint64_t literal_len;
  std::memcpy(&id, bytes.data() + 1 + 0, 8);
  std::memcpy(&level, bytes.data() + 1 + 324, 4);
  std::memcpy(&list_count, bytes.data() + 1 + 384 + 32, 4);
  std::memcpy(&literal_len, bytes.data() + 1 + 256 + 16, 8);
  EXPECT_EQ(id, 0x1122334455667788ULL);
  EXPECT_EQ(level, -3);
  EXPECT_EQ(list_count, 7);
  EXPECT_EQ(literal_len, 42u);
  EXPECT_EQ(bytes[1 + 436], 'q');

  auto *gd = reinterpret_cast<global_data *>(bytes.data() + 1 + sizeof(rule_record));
  gd->signature = -2;
  gd->fp_targets.count = 5;
  int64_t sig;
  uint32_t count;
  std::memcpy(&sig, reinterpret_cast<unsigned char *>(gd) + 2360, 8);
  std::memcpy(&count, reinterpret_cast<unsigned char *>(gd) + 2368 + 8, 4);
  EXPECT_EQ(sig, -2);
  EXPECT_EQ(count, 5u);
}

}  // namespace
