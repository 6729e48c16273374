// The script index is walked once when it is loaded: an index whose map
// reaches outside its region, or whose chain loops, is not loaded (every
// question then has no rules), while a sound one is used.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "containers/map_layout.h"
#include "ruledb/paths.h"
#include "ruledb/records.h"
#include "ruledb/script_rules.h"
#include "shared-storage/dump_key.h"
#include "tests/support/private_mounts.h"
#include "tavo.h"

namespace {

constexpr size_t kRegionSize = 8192;
const std::string kDir = tavo::kScriptRulesDir;

void put_ptr(void *at, const void *p) { memcpy(at, &p, sizeof p); }

// The stored index built in a region: slot 0 holds a typed map with one
// bucket and the chain "*" -> "/a.php", both naming the rule file "r1".
struct Index {
  unsigned char *map, *array, *star, *other;
};

Index build_index(void *r) {
  Index ix{};
  ix.map = static_cast<unsigned char *>(brp_calloc(r, 1, 32));
  ix.array = static_cast<unsigned char *>(brp_calloc(r, 1, 8));
  const char *base = brp_strdup(r, "r1");
  unsigned char *prev = nullptr;
  for (const char *key : {"/a.php", "*"}) {
    size_t value_at = tavo::node_value_offset(strlen(key));
    auto *node = static_cast<unsigned char *>(brp_calloc(r, 1, static_cast<uint32_t>(value_at + 8)));
    uint32_t h = tavo::map_hash(key);
    memcpy(node, &h, 4);
    put_ptr(node + tavo::kNodeValueOffset, node + value_at);
    put_ptr(node + tavo::kNodeNextOffset, prev);
    memcpy(node + tavo::kNodeKeyOffset, key, strlen(key) + 1);
    put_ptr(node + value_at, base);
    (prev == nullptr ? ix.other : ix.star) = node;
    prev = node;
  }
  put_ptr(ix.array, prev);
  put_ptr(ix.map, ix.array);
  uint32_t one = 1, two = 2;
  memcpy(ix.map + 8, &one, 4);
  memcpy(ix.map + 12, &two, 4);
  brp_set_pointer_to_number(r, 0, ix.map);
  return ix;
}

// Builds a region and its twin with build, damages both with damage and
// dumps them to path.
void dump_to(const std::string &path, const std::function<void(void *)> &build) {
  void *a = aligned_alloc(4096, kRegionSize), *b = aligned_alloc(4096, kRegionSize);
  for (void *r : {a, b}) {
    memset(r, 0, kRegionSize);
    ASSERT_EQ(brp_malloc_init2(r, kRegionSize), 0);
    ASSERT_EQ(brp_make_pointers_table(r, 2), 0);
    build(r);
  }
  ASSERT_EQ(brp_dump_area(a, b, path.c_str(), tavo::kDumpKey), 0);
  free(a);
  free(b);
}

int g_outside;  // an address outside every region

TEST(ScriptIndex, IndexesThatLeaveTheirRegionAreNotLoaded) {
  ASSERT_EQ(system(("mkdir -p " + kDir).c_str()), 0);
  dump_to(kDir + "r1.srule", [](void *r) {
    void *rule = brp_calloc(r, 1, sizeof(rule_record));
    brp_set_pointer_to_number(r, 0, rule);
  });
  struct Case {
    const char *what;
    std::function<void(const Index &)> damage;
    bool loads;
  };
  const Case cases[] = {
      {"sound", [](const Index &) {}, true},
      {"bucket array outside", [](const Index &ix) { put_ptr(ix.map, &g_outside); }, false},
      {"node outside", [](const Index &ix) { put_ptr(ix.array, &g_outside); }, false},
      {"value outside", [](const Index &ix) { put_ptr(ix.star + tavo::kNodeValueOffset, &g_outside); }, false},
      {"chain loops", [](const Index &ix) { put_ptr(ix.other + tavo::kNodeNextOffset, ix.star); }, false},
      {"bucket count not a power of two", [](const Index &ix) { ix.map[8] = 3; }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dump_to(kDir + "autorules.slist", [&](void *r) { c.damage(build_index(r)); });
    tavo_load_script_rules();
    static const char token = 0;
    EXPECT_EQ(tavo_get_script_rules("*", &token) != nullptr, c.loads);
    tavo_reset_script_rules();
    tavo::release_script_index();
  }
}

}  // namespace
