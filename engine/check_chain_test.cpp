// The check chain over rule groups built in memory: which rules are tried,
// which verdict they give, and how the record is finished.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/counters.h"
#include "tests/support/eval_fixture.h"
#include "engine/verdict.h"

namespace {

using tavo_test::EvalEnv;
using tavo_test::zero_rule;

struct RuleSpec {
  uint64_t id;
  bool matches;  // its quick byte is the value's first byte
  int32_t level = 0;
  int32_t flags = 0;
  int32_t kind = 0;
};

struct GroupSpec {
  uint32_t id;
  bool global;
  std::vector<RuleSpec> rules;
};

// A global_data with the given groups, installed as the loaded root.
class Groups {
 public:
  explicit Groups(const std::vector<GroupSpec> &groups) {
    memset(&root_, 0, sizeof root_);
    rule_group *prev_group = nullptr;
    for (const GroupSpec &g : groups) {
      groups_.emplace_back();
      rule_group &n = groups_.back();
      memset(&n, 0, sizeof n);
      n.id = g.id;
      n.global = g.global ? 1 : 0;
      rule_ref *prev_ref = nullptr;
      for (const RuleSpec &s : g.rules) {
        rules_.push_back(zero_rule(s.id));
        rule_record &r = rules_.back();
        r.quick_mode = 2;
        r.quick_char = s.matches ? 'a' : 'z';
        r.level = s.level;
        r.flags = s.flags;
        r.kind = s.kind;
        r.info = &r;  // any pointer: handed on unchanged
        refs_.push_back(rule_ref{&r, nullptr});
        if (prev_ref == nullptr)
          n.rules = &refs_.back();
        else
          prev_ref->next = &refs_.back();
        prev_ref = &refs_.back();
      }
      if (prev_group == nullptr)
        root_.groups = &n;
      else
        prev_group->next = &n;
      prev_group = &n;
    }
    tavo::g_copy.loaded = &root_;
  }
  rule_record *rule(uint64_t id) {
    for (rule_record &r : rules_)
      if (r.id == id) return &r;
    return nullptr;
  }

 private:
  global_data root_;
  std::deque<rule_group> groups_;
  std::deque<rule_record> rules_;
  std::deque<rule_ref> refs_;
};

check_result chain(int log_mode, int min_level, int group_id, const char *value = "abc") {
  check_result r;
  memset(&r, 0x5A, sizeof r);  // every check clears the record first
  std::string v = value;
  tavo_check_chain(nullptr, &r, log_mode, "exec", v.data(), v.size(), min_level, group_id);
  return r;
}

class CheckChain : public ::testing::Test {
 protected:
  void SetUp() override {
    tavo_reset_logger_rce();
    tavo_test::set_script(nullptr);  // no per-script rules
    tavo_free_func_params_new();
  }
  void TearDown() override { tavo_reset_logger_rce(); }
  EvalEnv env_;  // puts the loaded root back
};

TEST_F(CheckChain, VerdictsFromGroupRules) {
  struct Case {
    const char *what;
    std::vector<GroupSpec> groups;
    int log_mode, min_level, group_id;
    bool rce;
    int32_t status, action;
    uint32_t rule_id;
    int32_t category;
    const char *recognizer;
  } cases[] = {
      {"nothing loaded matches nothing", {}, 0, 0, 0, false, 0, 0, 0, 0, nullptr},
      {"no match, log mode", {{1, true, {{1001, false}}}}, 1, 0, 0, false, 1, 2, 0, 0, tavo::kLogRecognizer},
      {"no match, log mode, RCE flag", {{1, true, {{1001, false}}}}, 1, 0, 0, true, 1, 2, 0, 0,
       tavo::kLogRecognizer},
      {"a match", {{1, true, {{1001, true}}}}, 0, 0, 0, false, 1, 4, 1001, 0, tavo::kCommonRecognizer},
      {"a match in log mode", {{1, true, {{1001, true}}}}, 1, 0, 0, false, 1, 4, 1001, 0, tavo::kCommonRecognizer},
      {"id 80000: category 1", {{1, true, {{80000, true}}}}, 0, 0, 0, false, 1, 4, 80000, 1,
       tavo::kCommonRecognizer},
      {"id 119999: category 1, not internal", {{1, true, {{119999, true}}}}, 0, 0, 0, false, 1, 4, 119999, 1,
       tavo::kCommonRecognizer},
      {"id 120000: internal", {{1, true, {{120000, true}}}}, 0, 0, 0, false, 1, 5, 120000, 0,
       tavo::kInternalRecognizer},
      {"kind 1: category 1", {{1, true, {{1001, true, 0, 0, 1}}}}, 0, 0, 0, false, 1, 4, 1001, 1,
       tavo::kCommonRecognizer},
      {"RCE flag: internal", {{1, true, {{1001, true}}}}, 0, 0, 0, true, 1, 5, 1001, 0, tavo::kInternalRecognizer},
      {"first match in list order", {{1, true, {{1001, false}, {1002, true}, {1003, true}}}}, 0, 0, 0, false, 1, 4,
       1002, 0, tavo::kCommonRecognizer},
      {"groups in list order", {{1, true, {{1001, false}}}, {2, true, {{2001, true}}}, {3, true, {{3001, true}}}},
       0, 0, 0, false, 1, 4, 2001, 0, tavo::kCommonRecognizer},
      {"level below the minimum is skipped", {{1, true, {{1001, true, 1}, {1002, true, 2}}}}, 0, 2, 0, false, 1, 4,
       1002, 0, tavo::kCommonRecognizer},
      {"negative levels compare signed", {{1, true, {{1001, true, -1}, {1002, true, 0}}}}, 0, 0, 0, false, 1, 4,
       1002, 0, tavo::kCommonRecognizer},
      {"request-start rules take no part", {{1, true, {{1001, true, 0, 8}, {1002, true, 0, 4}}}}, 0, 0, 0, false,
       1, 4, 1002, 0, tavo::kCommonRecognizer},
      {"flags 8 with filter bits is still request-start", {{1, true, {{1001, true, 0, 9}}}}, 0, 0, 0, false, 0, 0,
       0, 0, nullptr},
      {"a group asked for by id", {{5, false, {{5001, true}}}}, 0, 0, 5, false, 1, 4, 5001, 0,
       tavo::kCommonRecognizer},
      {"a group not asked for", {{5, false, {{5001, true}}}}, 0, 0, 6, false, 0, 0, 0, 0, nullptr},
      {"group id 0 selects only global groups", {{0, false, {{5001, true}}}, {7, true, {{7001, true}}}}, 0, 0, 0,
       false, 1, 4, 7001, 0, tavo::kCommonRecognizer},
  };
  for (const auto &c : cases) {
    Groups g(c.groups);
    if (c.rce) tavo_set_logger_rce();
    check_result r = chain(c.log_mode, c.min_level, c.group_id);
    tavo_reset_logger_rce();
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.action, c.action) << c.what;
    EXPECT_EQ(r.rule_id, c.rule_id) << c.what;
    EXPECT_EQ(r.category, c.category) << c.what;
    EXPECT_EQ(r.recognizer, c.recognizer) << c.what;
    EXPECT_EQ(r.reserved, 0u) << c.what;
    EXPECT_EQ(r.info, c.rule_id != 0 ? g.rule(c.rule_id)->info : nullptr) << c.what;
  }
}

TEST_F(CheckChain, EveryTriedRuleIsTimedUnderItsId) {
  Groups g({{1, true, {{1001, false}, {1002, false, 0, 8}, {1003, false, -5}, {1004, true}, {1005, true}}}});
  tavo_counter_saver_set_active(1, 1);
  tavo_counter_saver_reset();
  chain(0, 0, 0);
  std::set<uint32_t> timed;
  for (int pos = 0; counter_entry *e = tavo_counter_saver_index(pos); ++pos) timed.insert(e->rule_id);
  EXPECT_EQ(timed, (std::set<uint32_t>{1001, 1004}));
  tavo::counters_reset_state();
}

TEST_F(CheckChain, RequestStartRules) {
  constexpr const char *kScript = "/var/www/site/index.php";
  struct Case {
    const char *what;
    std::function<void(Groups &, EvalEnv &)> setup;
    int log_mode, min_level;
    const char *path;
    int32_t status, action;
    uint32_t rule_id;
  } cases[] = {
      {"only request-start rules are tried", [](Groups &, EvalEnv &) {}, 0, 0, "/var/www/site/a.php", 1, 4, 1002},
      {"level filter", [](Groups &g, EvalEnv &) { g.rule(1002)->level = -1; }, 0, 0, "/x", 1, 4, 1003},
      {"script condition",
       [](Groups &g, EvalEnv &) {
         rule_record *r = g.rule(1002);
         r->script_match.type = 1;
         r->script_match.literal = ".inc";
         r->script_match.literal_len = 4;
       },
       0, 0, "/x", 1, 4, 1003},
      {"requested path among the global targets",
       [](Groups &, EvalEnv &env) { env.global_targets({"/var/www/site/cache"}); }, 0, 0,
       "/var/www/site/cache/a.php", 0, 0, 0},
      {"requested path elsewhere", [](Groups &, EvalEnv &env) { env.global_targets({"/var/www/site/cache"}); }, 0, 0,
       "/var/www/site/a.php", 1, 4, 1002},
      {"the global list takes the empty value as a false positive",
       [](Groups &, EvalEnv &env) { env.global_fp({{"index.php", {{"A", nullptr}}}}); }, 1, 0, "/x", 1, 2, 0},
      {"no_fp_check 1 skips the false-positive test",
       [](Groups &g, EvalEnv &env) {
         env.global_fp({{"index.php", {{"A", nullptr}}}});
         g.rule(1003)->no_fp_check = 1;
       },
       0, 0, "/x", 1, 4, 1003},
      {"the rule's own map replaces the global one",
       [](Groups &g, EvalEnv &env) {
         env.global_fp({{"index.php", {{"A", nullptr}}}});
         env.fp_map(g.rule(1002)->fp_map, {{"index.php", {{"x", "z"}}}});
       },
       0, 0, "/x", 1, 4, 1002},
      {"internal ids", [](Groups &g, EvalEnv &) { g.rule(1002)->id = 120000; }, 0, 0, "/x", 1, 5, 120000},
  };
  for (const auto &c : cases) {
    EvalEnv env;
    Groups g({{1, true, {{1001, true}, {1002, false, 0, 8}, {1003, true, 0, 12}}}});
    tavo_test::set_script(kScript);
    c.setup(g, env);
    check_result r;
    memset(&r, 0x5A, sizeof r);
    tavo_check_chain_rinit(&r, c.log_mode, c.min_level, 0, c.path);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.action, c.action) << c.what;
    EXPECT_EQ(r.rule_id, c.rule_id) << c.what;
  }
  tavo_test::set_script(nullptr);
}

TEST(ResultAction, InternalVerdictsAskForNothing) {
  struct Case {
    int32_t action;
    uint32_t asked, expected;
  } cases[] = {{5, 7, 0}, {5, 0, 0}, {4, 7, 7}, {2, 3, 3}, {0, 9, 9}};
  for (const auto &c : cases) {
    check_result r = {};
    r.action = c.action;
    EXPECT_EQ(tavo_result_action(&r, c.asked), c.expected) << c.action;
  }
}

TEST(CheckFp, GlobalMapOnly) {
  EvalEnv env;
  tavo_test::set_script("/var/www/site/index.php");
  tavo::g_copy.fp_map = nullptr;
  EXPECT_EQ(tavo_check_fp("foo", 3, 1), 0);
  env.global_fp({{"index.php", {{"x", "foo"}}}, {"***", {{"x", "bar"}}}});
  EXPECT_EQ(tavo_check_fp("foo", 3, 0), 1);
  EXPECT_EQ(tavo_check_fp("bar", 3, 1), 0);  // the script has its own list
  tavo_test::set_script("/var/www/other.php");
  EXPECT_EQ(tavo_check_fp("bar", 3, 1), 1);
  EXPECT_EQ(tavo_check_fp("bar", 3, 0), 0);
  tavo_test::set_script(nullptr);
}

}  // namespace
