// The string-keyed hash map: key hash, node layout, bucket growth, chain and
// iteration order, removal, release, and maps laid out at unaligned
// addresses as the rule compiler stores them in regions.

#include "tavo.h"

#include "containers/hash_map.h"
#include "containers/map_layout.h"
#include "containers/typed_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t bucket_count(const map_header &m) { return m.bucket_count; }

// Each key is copied out of its node, so the returned list stays usable for a before/after
// comparison even when the node it came from has since been freed.
std::vector<std::string> keys_in_order(const map_header &m) {
  std::vector<std::string> keys;
  map_iterator it = map_iter_();
  while (const char *key = map_next_(&m, &it)) keys.emplace_back(key);
  return keys;
}

int set_int(map_header *m, const char *key, int32_t value) { return map_set_(m, key, &value, sizeof value); }

// Returns -999 for an absent key, so a test that stored -999 could not tell the two cases apart.
// The value is copied out with memcpy, which puts no alignment demand on the stored bytes.
int32_t get_int(const map_header &m, const char *key) {
  void *v = map_get_(&m, key);
  int32_t out = -999;
  if (v != nullptr) memcpy(&out, v, sizeof out);
  return out;
}

// The "a" row can be checked by hand: 5381 * 33 = 177573, and xor with 97 gives 177604. For "\xE9"
// the same step uses 0xFFFFFFE9, the byte widened with its sign, which sets the high bits. Maps
// stored by the rule compiler are searched with this hash, so a changed value would send lookups
// to the wrong bucket.
TEST(MapHash, KnownValues) {
  struct Case {
    const char *key;
    uint32_t hash;
  };
  const Case cases[] = {
      {"", 5381u},
      {"a", 177604u},
      {"eval", 2087429787u},
      {"abcdefghijklmnop", 2903052309u},
      {"abcdefghijklmnopq", 2903052309u},  // bytes after the 16th do not count
      {"\xE9", 4294789708u},               // the byte enters sign-extended
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tavo::map_hash(c.key), c.hash) << c.key;
    // A size of 0 with a non-null value copies nothing, so the node carries only its fields and
    // key. It is never linked into a map, so the test frees it itself.
    map_node *node = map_newnode(c.key, "", 0);
    ASSERT_NE(node, nullptr);
    uint32_t stored;
    memcpy(&stored, node, sizeof stored);
    EXPECT_EQ(stored, c.hash) << c.key;
    free(node);
  }
}

TEST(MapNode, LayoutOfKeyAndValue) {
  struct Case {
    const char *key;
    size_t value_offset;
  };
  // The key starts at byte 24 and the value at the next multiple of 8 after its terminating zero.
  // Length 7 ends at 24 + 8 = 32 and needs no padding; length 8 ends at 33 and moves the value to
  // 40.
  const Case cases[] = {{"", 32}, {"1234567", 32}, {"12345678", 40}, {"123456789012345", 40}, {"1234567890123456", 48}};
  for (const Case &c : cases) {
    const char value[3] = {'x', 'y', 'z'};
    auto *node = reinterpret_cast<unsigned char *>(map_newnode(c.key, value, 3));
    ASSERT_NE(node, nullptr);
    unsigned char *value_ptr;
    memcpy(&value_ptr, node + 8, sizeof value_ptr);
    EXPECT_EQ(value_ptr - node, static_cast<ptrdiff_t>(c.value_offset)) << c.key;
    EXPECT_EQ(memcmp(value_ptr, value, 3), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(node + 24), c.key);
    void *next;
    memcpy(&next, node + 16, sizeof next);
    EXPECT_EQ(next, nullptr);
    free(node);
  }
}

TEST(Map, BucketCountDoublesBeforeTheLoadFactorPassesOne) {
  map_header m{};
  // The check runs before the new node is linked and compares the old node count with the bucket
  // count. The fifth insertion finds 4 nodes in 4 buckets and doubles to 8; the ninth finds 8 in 8
  // and doubles to 16.
  const uint32_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(set_int(&m, ("k" + std::to_string(i)).c_str(), i), 0);
    EXPECT_EQ(bucket_count(m), expected[i]) << "after insertion " << i + 1;
    EXPECT_EQ(m.node_count, static_cast<uint32_t>(i + 1));
  }
  for (int i = 0; i < 9; ++i) EXPECT_EQ(get_int(m, ("k" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(map_get_(&m, "k9"), nullptr);
  map_deinit_(&m);
}

// The three keys agree in their first 16 bytes, so they hash alike and stay in one chain at every
// array size. A resize pushes the nodes onto one list, which reverses the chain, and relinking at
// the head reverses it again: 3, 2, 1 becomes 1, 2, 3 and then 3, 2, 1.
TEST(Map, EqualHashesShareAChainNewestFirstAcrossResizes) {
  map_header m{};
  ASSERT_EQ(set_int(&m, "abcdefghijklmnop1", 1), 0);
  ASSERT_EQ(set_int(&m, "abcdefghijklmnop2", 2), 0);
  ASSERT_EQ(set_int(&m, "abcdefghijklmnop3", 3), 0);
  EXPECT_EQ(keys_in_order(m), (std::vector<std::string>{"abcdefghijklmnop3", "abcdefghijklmnop2", "abcdefghijklmnop1"}));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(set_int(&m, ("other" + std::to_string(i)).c_str(), i), 0);
  // There are 23 entries by now; the insertion that found 16 nodes in 16 buckets doubled the array
  // to 32.
  EXPECT_EQ(bucket_count(m), 32u);
  std::vector<std::string> same;
  for (const std::string &k : keys_in_order(m))
    if (k.rfind("abcdefghijklmnop", 0) == 0) same.push_back(k);
  EXPECT_EQ(same, (std::vector<std::string>{"abcdefghijklmnop3", "abcdefghijklmnop2", "abcdefghijklmnop1"}));
  EXPECT_EQ(get_int(m, "abcdefghijklmnop2"), 2);
  EXPECT_EQ(map_get_(&m, "abcdefghijklmnop"), nullptr);  // same hash, different key
  map_deinit_(&m);
}

TEST(Map, IterationIsInBucketOrderAndEndsForGood) {
  map_header m{};
  for (const char *k : {"a", "b", "c", "d", "e"}) ASSERT_EQ(set_int(&m, k, k[0]), 0);
  std::vector<std::string> keys;
  map_iterator it = map_iter_();
  uint32_t last_bucket = 0;
  while (const char *key = map_next_(&m, &it)) {
    // The same mask as the map's own bucket choice, valid because the count is a power of two.
    // With five keys there are 8 buckets, so "a" falls in 177604 & 7 = 4.
    uint32_t bucket = tavo::map_hash(key) & (m.bucket_count - 1);
    EXPECT_GE(bucket, last_bucket);
    EXPECT_EQ(it.bucket_index, bucket);
    last_bucket = bucket;
    ASSERT_NE(map_value_(&it), nullptr);
    EXPECT_EQ(*static_cast<int32_t *>(map_value_(&it)), key[0]);
    keys.emplace_back(key);
  }
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(map_value_(&it), nullptr);
  // The end leaves the iterator with a null node and bucket_index equal to the bucket count, so a
  // further call starts its scan beyond the array and returns null again.
  EXPECT_EQ(map_next_(&m, &it), nullptr);
  EXPECT_EQ(map_next_(&m, &it), nullptr);
  map_deinit_(&m);
}

TEST(Map, EmptyMapIteratesNothing) {
  map_header m{};
  map_iterator it = map_iter_();
  EXPECT_EQ(it.bucket_index, 0xFFFFFFFFu);
  EXPECT_EQ(it.node, nullptr);
  EXPECT_EQ(map_value_(&it), nullptr);
  EXPECT_EQ(map_next_(&m, &it), nullptr);
  // With no bucket array the lookup must stop before it computes a slot, since the mask would be 0
  // - 1 and the array pointer is null.
  EXPECT_EQ(map_get_(&m, ""), nullptr);
  // Removal returns before it touches the count; a decrement here would wrap 0 to 0xFFFFFFFF.
  map_remove_(&m, "absent");
  EXPECT_EQ(m.node_count, 0u);
}

TEST(Map, SettingAPresentKeyOverwritesInPlace) {
  map_header m{};
  for (const char *k : {"x", "y", "z", "w"}) ASSERT_EQ(set_int(&m, k, 1), 0);
  std::vector<std::string> before = keys_in_order(m);
  void *where = map_get_(&m, "y");
  ASSERT_EQ(set_int(&m, "y", 42), 0);
  // The new value has the same size and fits in the node's allocation, so a pointer obtained
  // earlier from map_get_ stays valid. That does not hold once a larger value forces a new node.
  EXPECT_EQ(map_get_(&m, "y"), where);
  EXPECT_EQ(get_int(m, "y"), 42);
  EXPECT_EQ(m.node_count, 4u);
  EXPECT_EQ(keys_in_order(m), before);
  map_deinit_(&m);
}

// A larger value than the node holds cannot be copied in place: the node is
// replaced at the same chain position, keeping count and order.
TEST(Map, SettingALargerValueReplacesTheNodeInPlaceOfTheOld) {
  map_header m{};
  ASSERT_EQ(set_int(&m, "abcdefghijklmnop1", 1), 0);
  ASSERT_EQ(set_int(&m, "abcdefghijklmnop2", 2), 0);
  ASSERT_EQ(set_int(&m, "abcdefghijklmnop3", 3), 0);
  std::vector<std::string> before = keys_in_order(m);
  std::string big(200, 'v');
  // The key sits in the middle of its chain, so the replacement must be hooked into the
  // predecessor's next field and also take over the old node's successor. The extra byte stores
  // the terminating zero that the string comparison below relies on.
  ASSERT_EQ(map_set_(&m, "abcdefghijklmnop2", big.c_str(), static_cast<int>(big.size() + 1)), 0);
  EXPECT_EQ(static_cast<const char *>(map_get_(&m, "abcdefghijklmnop2")), big);
  EXPECT_EQ(m.node_count, 3u);
  EXPECT_EQ(keys_in_order(m), before);
  // A negative size is refused before the key is looked up, so the present value is left
  // untouched.
  EXPECT_EQ(map_set_(&m, "abcdefghijklmnop2", "", -1), -1);
  map_deinit_(&m);
}

TEST(Map, RemoveUnlinksHeadMiddleAndTailOfAChain) {
  // New nodes go to the head, so the last key is the head of the chain, the second the middle and
  // the first the tail.
  const char *keys[] = {"abcdefghijklmnop1", "abcdefghijklmnop2", "abcdefghijklmnop3"};
  for (const char *gone : keys) {
    map_header m{};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(set_int(&m, keys[i], i), 0);
    map_remove_(&m, gone);
    map_remove_(&m, gone);  // absent now: nothing changes
    EXPECT_EQ(m.node_count, 2u);
    EXPECT_EQ(bucket_count(m), 4u);
    for (int i = 0; i < 3; ++i) {
      // Comparing pointers is enough here, because gone was taken from this same array.
      if (keys[i] == gone) {
        EXPECT_EQ(map_get_(&m, keys[i]), nullptr);
      } else {
        EXPECT_EQ(get_int(m, keys[i]), i);
      }
    }
    EXPECT_EQ(keys_in_order(m).size(), 2u);
    map_deinit_(&m);
  }
}

TEST(Map, BucketCountNeverShrinks) {
  map_header m{};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(set_int(&m, std::to_string(i).c_str(), i), 0);
  for (int i = 0; i < 5; ++i) map_remove_(&m, std::to_string(i).c_str());
  EXPECT_EQ(m.node_count, 0u);
  EXPECT_EQ(bucket_count(m), 8u);
  EXPECT_EQ(keys_in_order(m).size(), 0u);
  // The empty map still has its 8 buckets, so this insertion needs no resize.
  ASSERT_EQ(set_int(&m, "again", 7), 0);
  EXPECT_EQ(bucket_count(m), 8u);
  map_deinit_(&m);
}

TEST(Map, DeinitLeavesAReusableZeroHeader) {
  typed_map tm;
  memset(&tm, 0, sizeof tm);
  void *marker = &tm;
  // Any recognisable non-null pointer would do; it shows whether map_deinit_ clears more than the
  // header at the start of the struct.
  tm.ref = &marker;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(set_int(&tm.header, std::to_string(i).c_str(), i), 0);
  map_deinit_(&tm.header);
  const unsigned char zero[sizeof(map_header)] = {};
  EXPECT_EQ(memcmp(&tm.header, zero, sizeof zero), 0);
  EXPECT_EQ(tm.ref, &marker);  // ref and slot are left alone
  EXPECT_EQ(map_get_(&tm.header, "3"), nullptr);
  ASSERT_EQ(set_int(&tm.header, "3", 33), 0);
  EXPECT_EQ(get_int(tm.header, "3"), 33);
  // The array was released with the nodes, so growth starts over from a single bucket.
  EXPECT_EQ(bucket_count(tm.header), 1u);
  map_deinit_(&tm.header);
  map_deinit_(&tm.header);  // an empty map releases nothing
}

TEST(Map, IncrementCountsAndWraps) {
  map_header m{};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(map_increment_int_(&m, "hits", 4), 0);
  EXPECT_EQ(get_int(m, "hits"), 3);
  EXPECT_EQ(m.node_count, 1u);
  ASSERT_EQ(set_int(&m, "top", INT32_MAX), 0);
  // The addition is done on an unsigned 32-bit value, where 0x7FFFFFFF + 1 = 0x80000000 is well
  // defined and reads back as INT32_MIN.
  ASSERT_EQ(map_increment_int_(&m, "top", 4), 0);
  EXPECT_EQ(get_int(m, "top"), INT32_MIN);
  // A counter needs 4 bytes; a wider value keeps the counter in the first 4.
  EXPECT_EQ(map_increment_int_(&m, "small", 2), -1);
  EXPECT_EQ(map_get_(&m, "small"), nullptr);
  ASSERT_EQ(map_increment_int_(&m, "wide", 8), 0);
  ASSERT_EQ(map_increment_int_(&m, "wide", 8), 0);
  // The second increment changes only the first 4 bytes. The other 4 were zeroed when the node was
  // made, so on a little-endian machine the whole 8 bytes read as 2.
  int64_t wide;
  memcpy(&wide, map_get_(&m, "wide"), sizeof wide);
  EXPECT_EQ(wide, 2);
  map_deinit_(&m);
}

TEST(TypedMap, LookupsStoreTheirResultInRef) {
  typed_map tm;
  memset(&tm, 0, sizeof tm);
  int target = 5;
  ASSERT_EQ(tavo::typed_map_set(&tm, "t", static_cast<void *>(&target)), 0);
  EXPECT_EQ(tm.slot, &target);
  EXPECT_EQ(tavo::typed_map_get_pointer(&tm, "t"), &target);
  // After a hit, ref holds the address of the stored pointer, so one dereference gives the target.
  // A miss resets it to null, so a result must be used before the next lookup.
  EXPECT_EQ(*tm.ref, &target);
  EXPECT_EQ(tavo::typed_map_get(&tm, "none"), nullptr);
  EXPECT_EQ(tm.ref, nullptr);
  map_deinit_(&tm.header);
}

// Lays a map out byte for byte as a producer would inside a region: header,
// bucket array and nodes packed at odd addresses, no alignment anywhere.
class StoredMap {
 public:
  // Entries are linked at the head of their chain in the order given.
  StoredMap(uint32_t buckets, const std::vector<std::pair<std::string, std::string>> &entries)
      : bytes_(8192, 0) {
    // The 16-byte header begins at offset 1 and the bucket array at offset 20. With 4 buckets the
    // array ends at 52, and 5 stray bytes put the first node at 57.
    unsigned char *header = base() + 1;
    unsigned char *array = base() + 1 + 16 + 3;
    size_t used = 1 + 16 + 3 + 8 * buckets;
    store(header, array);
    store(header + 8, buckets);
    // The cast fixes the width that store writes: a size_t would write 8 bytes from offset 12 and
    // run past the 16-byte header.
    store(header + 12, static_cast<uint32_t>(entries.size()));
    for (const auto &[key, value] : entries) {
      used += 5;  // stray bytes between blocks, as block headers would be
      unsigned char *node = base() + used;
      size_t value_offset = tavo::node_value_offset(key.size());
      uint32_t h = tavo::map_hash(key.c_str());
      store(node, h);
      store(node + 8, node + value_offset);
      // The mask requires buckets to be a power of two, as in the real map.
      unsigned char *slot = array + 8 * (h & (buckets - 1));
      unsigned char *head;
      memcpy(&head, slot, 8);
      store(node + 16, head);
      memcpy(node + 24, key.c_str(), key.size() + 1);
      memcpy(node + value_offset, value.c_str(), value.size() + 1);
      store(slot, node);
      used += value_offset + value.size() + 1;
    }
  }
  const map_header *header() const { return reinterpret_cast<const map_header *>(bytes_.data() + 1); }

 private:
  unsigned char *base() { return bytes_.data(); }
  template <typename T>
  static void store(unsigned char *p, T v) {
    memcpy(p, &v, sizeof v);
  }
  // The map inside holds absolute addresses into this buffer, so the vector must not be resized
  // and a copied StoredMap would still point at the original. The entries have to fit in its 8192
  // bytes.
  std::vector<unsigned char> bytes_;
};

// Only lookup and iteration are used on this map. Its nodes are not separate heap blocks, so
// map_deinit_ or any call that may free or reallocate must not be given it; the vector releases
// the memory.
TEST(StoredMapInRegion, UnalignedMapIsFoundAndIterated) {
  StoredMap stored(4, {{"eval", "e"}, {"system", "s"}, {"abcdefghijklmnop1", "1"}, {"abcdefghijklmnop2", "2"}});
  const map_header *m = stored.header();
  // Guards the test itself: on an even address it would no longer exercise unaligned access.
  ASSERT_NE(reinterpret_cast<uintptr_t>(m) % 2, 0u);
  EXPECT_STREQ(static_cast<const char *>(map_get_(m, "eval")), "e");
  EXPECT_STREQ(static_cast<const char *>(map_get_(m, "system")), "s");
  EXPECT_STREQ(static_cast<const char *>(map_get_(m, "abcdefghijklmnop1")), "1");
  EXPECT_STREQ(static_cast<const char *>(map_get_(m, "abcdefghijklmnop2")), "2");
  EXPECT_EQ(map_get_(m, "exec"), nullptr);
  std::vector<std::string> keys;
  map_iterator it = map_iter_();
  while (const char *key = map_next_(m, &it)) {
    keys.emplace_back(key);
    EXPECT_NE(map_value_(&it), nullptr);
  }
  EXPECT_EQ(keys.size(), 4u);
  auto pos = [&](const char *k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_LT(pos("abcdefghijklmnop2"), pos("abcdefghijklmnop1"));  // newest first in a chain
}

TEST(MapResize, RefusesACountThatIsNotAPowerOfTwo) {
  map_header m{};
  ASSERT_EQ(set_int(&m, "a", 1), 0);
  // Zero needs its own check, because 0 & (0 - 1) is 0 and would pass for a power of two; for 3, 3
  // & 2 = 2 is enough to refuse it.
  EXPECT_EQ(map_resize(&m, 0), -1);
  EXPECT_EQ(map_resize(&m, 3), -1);
  EXPECT_EQ(map_resize(&m, 64), 0);
  EXPECT_EQ(bucket_count(m), 64u);
  EXPECT_EQ(get_int(m, "a"), 1);
  map_deinit_(&m);
}

}  // namespace
