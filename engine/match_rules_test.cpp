// match_rules on its own: what it hands the check besides the rule (word 0
// of the match bits), and its behaviour on damaged databases, built by the
// rule compiler and then patched at test time.
#include "engine/match_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <hs/hs.h>

#include "tests/support/pattern_db_fixture.h"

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

// Runs fn once through the set-up index and once through the mapping alone
// (the index moved aside), so each expectation holds for both walks.
template <class Fn>
void both_walks(Fn fn) {
  {
    SCOPED_TRACE("through the index");
    ASSERT_NE(tavo::g_pd.index.block, nullptr);
    fn();
  }
  SCOPED_TRACE("through the mapping");
  tavo::pattern_index saved = tavo::g_pd.index;
  tavo::g_pd.index = tavo::pattern_index{};
  fn();
  tavo::g_pd.index = saved;
}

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
  both_walks([] {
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
  });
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
    both_walks([&] {
      uint64_t w = 0;
      const pattern_rule *r = tavo::match_rules(e, c.value, strlen(c.value), 0, 0, &w);
      EXPECT_EQ(r != nullptr ? r->id : 0, c.expected);
    });
  }
}

// With bit_words 0 every mask and suppression test passes, and word 0
// still exists for the fixed condition bits.
// A confirmation pattern with twelve capturing groups, more than the
// 30-int offsets vector holds: pcre_exec reports its match with result 0,
// which confirms like any other match.
TEST_F(MatchRules, ConfirmationWithMoreGroupsThanTheOffsetsVector) {
  pd_test::install(R"json({"pattern_database": {
    "conditions": [{"name": "download", "regex": "wget\\s",
                    "confirm": "(w)(g)(e)(t)(\\s+)(h)(t)(t)(p)(s?)(:)(//)"}],
    "groups": [{"id": 1, "global": true}],
    "functions": [{"name": "exec", "letter": "e", "rules": [{"id": 11, "group": 1, "when": ["download"]}]}]}})json");
  pd_test::set_call(call{{"/tmp/x"}});
  both_walks([] {
    uint64_t w = 0;
    EXPECT_EQ(run("exec", "wget http://h/x", &w), 11u);
    EXPECT_EQ(run("exec", "wget ftp://h/x", &w), 0u);
  });
}

TEST_F(MatchRules, ZeroBitWordsKeepsWordZero) {
  image img;
  img.put32(offsetof(pattern_db_header, bit_words), 0);
  uint64_t exec = img.function("exec");
  ASSERT_EQ(pd_test::install_image(img.bytes), 1);
  const auto *e = pd_function(tavo::pattern_db_view(), exec);
  pd_test::set_call(call{{"/srv/cache/x"}});
  both_walks([&] {
    uint64_t w = kSentinel;
    const pattern_rule *r = tavo::match_rules(e, "plain", 5, 0, 0, &w);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, 11u);  // the first rule of a global group, whatever its mask
    EXPECT_EQ(w, kSentinel);
    // Every rule filtered by level: word 0 holds the scan flag and the
    // exclusion hit, and no initial bits (there are none to copy).
    EXPECT_EQ(tavo::match_rules(e, "plain", 5, 100, 0, &w), nullptr);
    EXPECT_EQ(w, tavo::kBitScansValue | tavo::kBitParamExcluded);
  });
}

// Every Hyperscan database that the header or a function entry names must
// be on the database list: a file naming another one is refused at set-up
// like one with a wrong magic number.
TEST_F(MatchRules, DatabasesOffTheListAreRefused) {
  struct Case {
    const char *what;
    uint64_t (*named)(const image &);  // the database to take off the list
  };
  const Case cases[] = {
      {"a function entry's value database",
       [](const image &i) { return pd_function(i.view(), i.function("exec"))->data_db; }},
      {"a function entry's parameter database",
       [](const image &i) { return pd_function(i.view(), i.function("system"))->params_db; }},
      {"the exclusion database", [](const image &i) { return i.header()->exclusion_db; }},
  };
  {
    image intact;
    EXPECT_EQ(pd_test::install_image(intact.bytes), 1);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    image img;
    const uint64_t db = c.named(img);
    ASSERT_TRUE(pd_valid_offset(db));
    // Replace its list entry by another listed database: still a valid,
    // intact list, without that database.
    const uint64_t list = img.header()->database_list;
    uint64_t at = 0, other = 0;
    for (uint64_t k = 0; pd_valid_offset(img.u64(list + 8 * k)); ++k) {
      if (img.u64(list + 8 * k) == db)
        at = list + 8 * k;
      else
        other = img.u64(list + 8 * k);
    }
    ASSERT_NE(at, 0u);
    ASSERT_NE(other, 0u);
    img.put64(at, other);
    EXPECT_EQ(pd_test::install_image(img.bytes), 0);
    EXPECT_EQ(tavo::g_pd.mapping, nullptr);
    EXPECT_EQ(tavo::g_pd.index.block, nullptr);
  }
}

// An entry pointer the header does not reach (a copy of "exec" with its
// lists, placed at the file's end) is matched through the mapping: with
// the same databases it finds the same rules, and a database that is not
// on the list (an intact copy of the value database) is not scanned.
TEST_F(MatchRules, EntriesTheHeaderDoesNotReachScanOnlyListedDatabases) {
  image img;
  const uint64_t exec = img.function("exec");
  const uint64_t value_db = pd_function(img.view(), exec)->data_db;
  // The entry and its lists: up to the second invalid slot.
  uint64_t end = pd_function_lists(exec);
  for (int terminators = 0; terminators < 2; end += 8)
    if (!pd_valid_offset(img.u64(end))) ++terminators;
  auto append = [&](uint64_t from, uint64_t size) {
    img.bytes.resize((img.bytes.size() + 63) / 64 * 64, 0);
    uint64_t at = img.bytes.size();
    img.bytes.insert(img.bytes.end(), img.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     img.bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
    return at;
  };
  size_t db_size = 0;
  ASSERT_EQ(hs_database_size(reinterpret_cast<const hs_database_t *>(&img.bytes[value_db]), &db_size),
            HS_SUCCESS);
  const uint64_t same = append(exec, end - exec);
  const uint64_t unlisted_db = append(value_db, db_size);
  const uint64_t other = append(exec, end - exec);
  img.put64(other + offsetof(function_entry, data_db), unlisted_db);
  ASSERT_EQ(pd_test::install_image(img.bytes), 1);
  pd_view v = tavo::pattern_db_view();
  const function_entry *listed = pd_function(v, exec);
  const function_entry *copy = pd_function(v, same);
  const function_entry *off_list = pd_function(v, other);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(off_list, nullptr);
  EXPECT_EQ(tavo::resolve_function_entry(copy).indexed, nullptr);
  EXPECT_NE(tavo::resolve_function_entry(listed).indexed, nullptr);
  pd_test::set_call(call{{"/tmp/x"}});
  const char kDownload[] = "wget http://h/x";
  for (const function_entry *e : {listed, copy}) {
    uint64_t w = 0;
    const pattern_rule *r = tavo::match_rules(e, kDownload, strlen(kDownload), 0, 0, &w);
    EXPECT_EQ(r != nullptr ? r->id : 0, 11u);
  }
  uint64_t w = 0;
  EXPECT_EQ(tavo::match_rules(off_list, kDownload, strlen(kDownload), 0, 0, &w), nullptr);
}

// Functions past the index's special cases: more than 64 rules (several
// chunks of candidates) over few conditions, and more distinct conditions
// than the chunks take (rules walked one by one). Both walks agree.
TEST_F(MatchRules, LongRuleListsAndManyConditions) {
  std::string conds, few, many;
  for (int k = 0; k < 80; ++k) {
    if (k > 0) conds += ",";
    conds += R"({"name": "k)" + std::to_string(k) + R"(", "regex": "K)" + std::to_string(k) + R"(x"})";
  }
  for (int i = 0; i < 130; ++i) {
    if (i > 0) few += ",";
    few += R"({"id": )" + std::to_string(1000 + i) + R"(, "group": 1, "level": )" + std::to_string(i) +
           R"(, "when": ["k)" + std::to_string(i % 10) + R"("]})";
  }
  for (int i = 0; i < 80; ++i) {
    if (i > 0) many += ",";
    many += R"({"id": )" + std::to_string(2000 + i) + R"(, "group": 1, "when": ["k)" + std::to_string(i) +
            R"("]})";
  }
  pd_test::install(R"({"pattern_database": {"conditions": [)" + conds +
                   R"(], "groups": [{"id": 1, "global": true}], "functions": [
    {"name": "few", "letter": "f", "rules": [)" + few + R"(]},
    {"name": "many", "letter": "g", "rules": [)" + many + R"(]}]}})");
  pd_test::set_call(call{{"/tmp/x"}});
  struct Case {
    const char *function;
    const char *value;
    int32_t min_level;
    uint32_t expected;
  };
  const Case cases[] = {
      {"few", "K3x", 0, 1003},    {"few", "K3x", 100, 1103}, {"few", "K3x K7x", 66, 1067},
      {"few", "K9x", 120, 1129},  {"few", "K3x", 124, 0},    {"few", "plain", 0, 0},
      {"many", "K0x", 0, 2000},   {"many", "K79x", 0, 2079}, {"many", "K70x K65x", 0, 2065},
      {"many", "plain", 0, 0},
  };
  both_walks([&] {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.function) + " " + c.value);
      uint64_t w = 0;
      EXPECT_EQ(run(c.function, c.value, &w, c.min_level), c.expected);
    }
  });
}

// What a scan confirms is remembered whole, whatever the call had set
// before it. The file below (a compiler-built one, patched as another
// compiler may write it) gives the parameter condition's confirmation
// entry the bit of the value condition "meta", so a scan of the value
// "a;b" has already set that bit when the parameter scan confirms it. The
// same parameter with a plain value must still set it from the parameter
// scan alone, whose outcome now comes from memory.
const char kSharedBitSource[] = R"({"pattern_database": {
  "conditions": [
    {"name": "meta", "regex": "[;|]"},
    {"name": "param_download", "on": "param", "regex": "wget\\s", "confirm": "wget\\s+https?://"}
  ],
  "groups": [{"id": 1, "global": true}],
  "functions": [
    {"name": "system", "letter": "s",
     "rules": [{"id": 41, "group": 1, "when": ["meta"]},
               {"id": 42, "group": 1, "when": ["param_download"]}]}
  ]}})";

TEST_F(MatchRules, RememberedScanOutcomesAreWhole) {
  std::vector<unsigned char> bytes = pd_test::build_image(kSharedBitSource);
  const pattern_db_header *h = pd_header(pd_view{bytes.data(), bytes.size()});
  ASSERT_NE(h, nullptr);
  uint64_t entry;
  memcpy(&entry, &bytes[h->confirm_table], 8);
  const uint32_t meta_bit = tavo::kFirstFreeBit;
  memcpy(&bytes[entry], &meta_bit, 4);
  ASSERT_EQ(pd_test::install_image(bytes), 1);
  both_walks([] {
    uint64_t w;
    pd_test::set_call(call{{"wget http://h/x"}});
    EXPECT_EQ(run("system", "a;b", &w), 41u);
    EXPECT_EQ(run("system", "plain", &w), 41u);
    pd_test::set_call(call{{"wget ftp"}});
    EXPECT_EQ(run("system", "plain", &w), 0u);
  });
}

// A scan that confirms more bits than memory keeps for one value is never
// remembered in part: the rule needing all eight still matches the second
// time.
TEST_F(MatchRules, ScansConfirmingManyBitsAreNotRememberedInPart) {
  std::string conditions, names;
  for (int i = 1; i <= 8; ++i) {
    std::string n = "c" + std::to_string(i);
    conditions += std::string(i > 1 ? "," : "") + R"({"name": ")" + n + R"(", "regex": "x)" + std::string(i, 'y') + R"("})";
    names += std::string(i > 1 ? "," : "") + "\"" + n + "\"";
  }
  std::string source = R"({"pattern_database": {"conditions": [)" + conditions +
                       R"(], "groups": [{"id": 1, "global": true}], "functions": [{"name": "system", "letter": "s",
     "rules": [{"id": 51, "group": 1, "when": [)" + names + R"(]}]}]}})";
  pd_test::install(source);
  pd_test::set_call(call{{"a"}});
  uint64_t w;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(run("system", "xyyyyyyyy", &w), 51u);
    EXPECT_EQ(run("system", "xyyyyyy", &w), 0u);
  }
}

}  // namespace
