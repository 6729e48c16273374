// match_rules on its own: what it hands the check besides the rule (word 0
// of the match bits), and its behaviour on damaged databases, built by the
// rule compiler and then patched at test time.
#include "engine/match_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/match_rules_test_support.h"

namespace {

using pd_test::call;

// Two value conditions, one confirmed by an anchored pattern; an exclusion
// pattern; suppressions that chain (the first one's clearing decides
// whether the second applies); the mail heuristic on "mail".
const char kSource[] = R"({"pattern_database": {
  "initial_bits": ["script_rules_may_decide", "no_param_excluded"],
  "conditions": [
    {"name": "meta", "regex": "[;|]"},
    {"name": "download", "regex": "wget\\s", "confirm": "wget\\s+https?://"},
    {"name": "marker", "on": "param", "regex": "MARK"}
  ],
  "exclusions": ["^/srv/cache/"],
  "groups": [{"id": 1, "global": true}, {"id": 2}],
  "functions": [
    {"name": "exec", "letter": "e",
     "suppressions": [{"clear": "meta", "when": ["param_excluded"]},
                      {"clear": "download", "when": ["meta"]}],
     "rules": [{"id": 11, "group": 1, "when": ["download"]},
               {"id": 12, "group": 2, "level": 3, "when": ["meta"]}]},
    {"name": "mail", "letter": "m",
     "rules": [{"id": 21, "group": 1, "when": ["sends_mail"]}]},
    {"name": "system", "letter": "s",
     "rules": [{"id": 31, "group": 1, "when": ["marker"]},
               {"id": 32, "group": 1, "when": ["meta"]}]}
  ]}})";

constexpr uint64_t kSentinel = 0x5a5a5a5a5a5a5a5aull;

// A compiler-built image with the means to find and patch its records.
struct image {
  std::vector<unsigned char> bytes = pd_test::build_image(kSource);

  pd_view view() const { return pd_view{bytes.data(), bytes.size()}; }
  const pattern_db_header *header() const { return pd_header(view()); }
  uint64_t function(const char *name) const {
    for (uint64_t i = 0;; ++i) {
      uint64_t off = pd_offset_at(view(), kPdFunctionsArray, i);
      if (!pd_valid_offset(off)) return 0;
      const char *n = pd_string(view(), pd_function(view(), off)->name);
      if (n != nullptr && strcmp(n, name) == 0) return off;
    }
  }
  // Offset of the slot at index i of the named function's lists.
  uint64_t list_slot(const char *name, uint64_t i) const { return pd_function_lists(function(name)) + 8 * i; }
  uint64_t u64(uint64_t at) const {
    uint64_t v;
    memcpy(&v, &bytes[at], 8);
    return v;
  }
  void put64(uint64_t at, uint64_t v) { memcpy(&bytes[at], &v, 8); }
  void put32(uint64_t at, uint32_t v) { memcpy(&bytes[at], &v, 4); }
};

class MatchRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(system("mkdir -p /usr/share/tavo-php-opts"), 0); }
  void TearDown() override { pd_test::unload(); }
};

// Runs match_rules on the named entry of the mapped database; returns the
// rule id (0: none). *word0 keeps kSentinel unless match_rules wrote it.
uint32_t run(const char *function, const char *value, uint64_t *word0, int32_t min_level = 0,
             int32_t group = 0) {
  const function_entry *e = pd_test::entry(function);
  EXPECT_NE(e, nullptr) << function;
  *word0 = kSentinel;
  const pattern_rule *r = tavo::match_rules(e, value, strlen(value), min_level, group, word0);
  return r != nullptr ? r->id : 0;
}

// Word 0 reaches the caller only when no rule is returned: the fixed bits
// of the function's scans, the initial bits, and 0x2 cleared exactly when a
// suppression entry applied.
TEST_F(MatchRules, WordZeroTellsWhetherASuppressionApplied) {
  pd_test::install(kSource);
  uint64_t w = 0;

  pd_test::set_call(call{{"/tmp/x"}});
  EXPECT_EQ(run("exec", "plain", &w), 0u);
  EXPECT_EQ(w, tavo::kBitScriptRulesMayDecide | tavo::kBitNoParamExcluded | tavo::kBitScansValue);

  // An excluded parameter: 0x80 set, 0x100 cleared, the first suppression
  // applies and clears 0x2.
  pd_test::set_call(call{{"/srv/cache/x"}});
  EXPECT_EQ(run("exec", "plain", &w), 0u);
  EXPECT_EQ(w, tavo::kBitParamExcluded | tavo::kBitScansValue);

  // A rule returned: word 0 is not written.
  pd_test::set_call(call{{"/tmp/x"}});
  EXPECT_EQ(run("exec", "wget http://h/x", &w), 11u);
  EXPECT_EQ(w, kSentinel);

  // Filtered out by level: word 0 is written.
  EXPECT_EQ(run("exec", "a;b", &w, 3, 2), 12u);
  EXPECT_EQ(run("exec", "a;b", &w, 4, 2), 0u);
  EXPECT_EQ(w & tavo::kBitScriptRulesMayDecide, 0u);  // the second suppression applied

  // No output word asked for.
  EXPECT_EQ(tavo::match_rules(pd_test::entry("exec"), "plain", 5, 0, 0, nullptr), nullptr);
}

// An entry pointer that is not a function entry of the mapping matches
// nothing and writes nothing.
TEST_F(MatchRules, EntryOutsideTheMappingMatchesNothing) {
  pd_test::install(kSource);
  pd_test::set_call(call{{"/tmp/x"}});
  const function_entry *exec = pd_test::entry("exec");
  ASSERT_NE(exec, nullptr);
  function_entry copy;
  memcpy(&copy, exec, sizeof copy);
  uint64_t w = kSentinel;
  EXPECT_EQ(tavo::match_rules(&copy, "wget http://h/x", 15, 0, 0, &w), nullptr);
  EXPECT_EQ(tavo::match_rules(nullptr, "wget http://h/x", 15, 0, 0, &w), nullptr);
  const auto *odd = reinterpret_cast<const function_entry *>(reinterpret_cast<const char *>(exec) + 1);
  EXPECT_EQ(tavo::match_rules(odd, "wget http://h/x", 15, 0, 0, &w), nullptr);
  const auto *tail = reinterpret_cast<const function_entry *>(tavo::g_pd.mapping + tavo::g_pd.length - 8);
  EXPECT_EQ(tavo::match_rules(tail, "wget http://h/x", 15, 0, 0, &w), nullptr);
  EXPECT_EQ(w, kSentinel);
  tavo_pd_database_deinit();
  EXPECT_EQ(tavo::match_rules(exec, "wget http://h/x", 15, 0, 0, &w), nullptr);
  EXPECT_EQ(w, kSentinel);
}

// Damaged records: each patch below turns a match into a miss (or lets the
// next rule decide) without any read outside the mapping.
TEST_F(MatchRules, DamagedRecordsAreTreatedAsAbsent) {
  struct Case {
    const char *what;
    void (*patch)(image &);
    const char *function;
    const char *value;
    uint32_t expected;
  };
  const Case cases[] = {
      {"intact: confirmed download", [](image &) {}, "exec", "wget http://h/x", 11},
      {"confirmation entry offset 0",
       [](image &i) { i.put64(i.header()->confirm_table, 0); }, "exec", "wget http://h/x", 0},
      {"confirmation entry offset all ones",
       [](image &i) { i.put64(i.header()->confirm_table, ~0ull); }, "exec", "wget http://h/x", 0},
      {"confirmation entry past the end",
       [](image &i) { i.put64(i.header()->confirm_table, i.bytes.size() + 64); }, "exec",
       "wget http://h/x", 0},
      {"confirmation entry cut by the end",
       [](image &i) { i.put64(i.header()->confirm_table, (i.bytes.size() - 16) / 8 * 8); }, "exec",
       "wget http://h/x", 0},
      {"confirmation table missing",
       [](image &i) { i.put64(offsetof(pattern_db_header, confirm_table), 0); }, "exec",
       "wget http://h/x", 0},
      {"confirmation pattern not a PCRE image",
       [](image &i) { i.bytes[i.u64(i.header()->confirm_table) + sizeof(confirm_entry)] ^= 1; }, "exec",
       "wget http://h/x", 0},
      {"confirmation pattern with a table pointer",
       [](image &i) { i.put64(i.u64(i.header()->confirm_table) + sizeof(confirm_entry) + 48, 0x1000); },
       "exec", "wget http://h/x", 0},
      {"confirmation bit beyond the match bits",
       [](image &i) { i.put32(i.u64(i.header()->confirm_table), 1u << 20); }, "exec", "wget http://h/x",
       0},
      {"rule group offset 0", [](image &i) { i.put64(i.u64(i.list_slot("exec", 3)) + 16, 0); }, "exec",
       "wget http://h/x", 0},
      {"rule group offset all ones",
       [](image &i) { i.put64(i.u64(i.list_slot("exec", 3)) + 16, ~0ull); }, "exec", "wget http://h/x", 0},
      {"rule group past the end",
       [](image &i) { i.put64(i.u64(i.list_slot("exec", 3)) + 16, i.bytes.size()); }, "exec",
       "wget http://h/x", 0},
      // The second suppression (meta clears download) would apply; with its
      // bit out of range it clears nothing.
      {"intact: suppression clears download", [](image &) {}, "exec", "wget http://h/x;", 0},
      {"suppression bit far beyond the match bits",
       [](image &i) { i.put32(i.u64(i.list_slot("exec", 1)), 100000); }, "exec", "wget http://h/x;", 11},
      {"negative suppression bit", [](image &i) { i.put32(i.u64(i.list_slot("exec", 1)), 0xffffffffu); },
       "exec", "wget http://h/x;", 11},
      {"suppression entry past the end",
       [](image &i) { i.put64(i.list_slot("exec", 1), i.bytes.size() + 8); }, "exec", "wget http://h/x;",
       11},
      {"intact: marker in a parameter", [](image &) {}, "system", "a;b", 31},
      {"first rule entry past the end: the next one decides",
       [](image &i) { i.put64(i.list_slot("system", 1), i.bytes.size() + 8); }, "system", "a;b", 32},
      {"first rule entry misaligned: the next one decides",
       [](image &i) { i.put64(i.list_slot("system", 1), i.u64(i.list_slot("system", 1)) + 4); }, "system",
       "a;b", 32},
      {"intact: mail", [](image &) {}, "mail", "", 21},
      {"function name offset 0 gives the heuristic no name",
       [](image &i) { i.put64(i.function("mail"), 0); }, "mail", "", 0},
      {"function name past the end", [](image &i) { i.put64(i.function("mail"), i.bytes.size() + 1); },
       "mail", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    image img;
    // Find the entry by its intact name before a patch may remove it.
    uint64_t fn = img.function(c.function);
    ASSERT_NE(fn, 0u);
    c.patch(img);
    ASSERT_EQ(pd_test::install_image(img.bytes), 1);
    pd_test::set_call(call{{strcmp(c.function, "system") == 0 ? "MARK" : "/tmp/x"}});
    const auto *e = pd_function(tavo::pattern_db_view(), fn);
    ASSERT_NE(e, nullptr);
    uint64_t w = 0;
    const pattern_rule *r = tavo::match_rules(e, c.value, strlen(c.value), 0, 0, &w);
    EXPECT_EQ(r != nullptr ? r->id : 0, c.expected);
  }
}

// With bit_words 0 every mask and suppression test passes, and word 0
// still exists for the fixed condition bits.
TEST_F(MatchRules, ZeroBitWordsKeepsWordZero) {
  image img;
  img.put32(offsetof(pattern_db_header, bit_words), 0);
  uint64_t exec = img.function("exec");
  ASSERT_EQ(pd_test::install_image(img.bytes), 1);
  const auto *e = pd_function(tavo::pattern_db_view(), exec);
  pd_test::set_call(call{{"/srv/cache/x"}});
  uint64_t w = kSentinel;
  const pattern_rule *r = tavo::match_rules(e, "plain", 5, 0, 0, &w);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->id, 11u);  // the first rule of a global group, whatever its mask
  EXPECT_EQ(w, kSentinel);
  // Every rule filtered by level: word 0 holds the scan flag and the
  // exclusion hit, and no initial bits (there are none to copy).
  EXPECT_EQ(tavo::match_rules(e, "plain", 5, 100, 0, &w), nullptr);
  EXPECT_EQ(w, tavo::kBitScansValue | tavo::kBitParamExcluded);
}

}  // namespace
