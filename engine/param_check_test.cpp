// The parameter check and the function dictionary over a global_data built
// in memory.
#include "engine/param_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "tests/support/eval_fixture.h"

namespace {

using tavo_test::EvalEnv;
using tavo_test::set_params;

// Builds the global data by hand: SetUp points the library's global views at this fixture's own
// members, so root_, nodes_ and env_ have to stay in place while a check runs. Patterns are tried
// in the order they were added.
class ParamCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&root_, 0, sizeof root_);
    tavo::g_copy.loaded = &root_;
    // RCE patterns: one marked for RCE logging, one not, one absent.
    add_pattern("(?:system|exec)\\(", 1);
    // A node of size 0 is skipped, not taken as the end of the list, so the pattern added after it
    // is still reached.
    add_pattern("", 0)->size = 0;
    add_pattern("base64_decode", 0);
    tavo::g_copy.domain_map = env_.names({"evil.example", "short"});
    // Values are letter, pass-through byte and '0' + flags: \x34 is the character '4', so "exec"
    // carries flags 4. The fourth byte is not copied out.
    tavo::g_copy.function_dict = env_.map({{"exec", std::string("e0\x34\0", 4)}, {"eval", std::string("vd0\0", 4)}});
    tavo_reset_logger_rce();
  }
  void TearDown() override {
    tavo_reset_logger_rce();
    tavo_free_func_params_new();
  }
  rce_pattern *add_pattern(const char *regex, int rce_log) {
    nodes_.emplace_back();
    rce_pattern &n = nodes_.back();
    memset(&n, 0, sizeof n);
    stored_regex r;
    env_.regex(r, regex);
    n.code = r.code;
    // Only the code pointer and size leave the local r; extra stays null from the memset.
    n.size = r.size;
    n.rce_log = rce_log;
    if (nodes_.size() == 1)
      root_.rce_patterns = &n;
    else
      nodes_[nodes_.size() - 2].next = &n;
    return &n;
  }
  char check(const std::vector<std::string> &params, int flags) {
    set_params(params);
    // Starts in lower case because a hit shows only as toupper of the mark: 'E' is a hit, 'e' a
    // miss.
    char mark = 'e';
    tavo_param_check(&mark, nullptr, flags);
    return mark;
  }
  EvalEnv env_;
  global_data root_;
  // A deque, since emplace_back leaves references to earlier elements valid; the next pointers and
  // the list head would dangle if growth moved the nodes.
  std::deque<rce_pattern> nodes_;
};

TEST_F(ParamCheck, PatternsAndDomains) {
  struct Case {
    const char *what;
    std::vector<std::string> params;
    int flags;
    char mark;
    int rce_flag;
  } cases[] = {
      {"pattern hit at the start", {"exec(ls)"}, 4, 'E', 1},
      {"pattern not at the start", {"x exec(ls)"}, 4, 'e', 0},
      {"hit without RCE logging", {"base64_decode($x)"}, 4, 'E', 0},
      {"a later slot", {"aa", "bb", "system(1)"}, 4, 'E', 1},
      {"one byte is never matched", {"x"}, 4, 'e', 0},
      {"flags without 4 or 2", {"exec(ls)", "http://evil.example/"}, 1, 'e', 0},
      {"flags 16", {"exec(ls)"}, 16, 'e', 0},
      {"flags 32", {"exec(ls)"}, 32, 'e', 0},
      {"flags 0", {"exec(ls)"}, 0, 'e', 0},
      {"domain by the host of a URL", {"http://www.evil.example:80/x"}, 2, 'E', 0},
      {"domain: the whole value is not the key", {"http://evil.example.other/"}, 2, 'e', 0},
      {"domain of exactly 5 bytes", {"short"}, 2, 'E', 0},
      {"4 bytes are never looked up", {"shor"}, 2, 'e', 0},
      {"patterns only with flag 4", {"http://evil.example/"}, 4, 'e', 0},
      {"flags 6: a pattern hit first", {"exec(1)", "evil.example"}, 6, 'E', 1},
      {"flags 6: domain after no pattern hit", {"zz", "evil.example"}, 6, 'E', 0},
  };
  for (const auto &c : cases) {
    // The check only ever sets this flag, so a hit in one case would otherwise show in the next.
    tavo_reset_logger_rce();
    EXPECT_EQ(check(c.params, c.flags), c.mark) << c.what;
    EXPECT_EQ(tavo_is_rce_logger_log_mode(), c.rce_flag) << c.what;
  }
}

TEST_F(ParamCheck, FlagIsNeverClearedAndOnlyTenSlotsAreRead) {
  tavo_set_logger_rce();
  EXPECT_EQ(check({"base64_decode"}, 4), 'E');
  EXPECT_EQ(tavo_is_rce_logger_log_mode(), 1);
  // Slot 10 does not exist: the appends refuse an eleventh value.
  std::vector<std::string> ten(10, "zz");
  set_params(ten);
  EXPECT_NE(tavo_add_func_param_new("exec(1)", 7), 0);
  char mark = 'e';
  tavo_param_check(&mark, nullptr, 4);
  EXPECT_EQ(mark, 'e');
  // A count above ten (not producible by the appends) still reads ten.
  tavo::g_params.param_count = 11;
  // Flags 6 sends both the pattern walk and the domain walk through the limit of ten slots.
  tavo_param_check(&mark, nullptr, 6);
  EXPECT_EQ(mark, 'e');
}

TEST_F(ParamCheck, NothingLoadedFindsNothing) {
  tavo::g_copy.loaded = nullptr;
  tavo::g_copy.domain_map = nullptr;
  // Each half returns on its own null view before reading a slot.
  EXPECT_EQ(check({"exec(1)", "evil.example"}, 6), 'e');
  EXPECT_EQ(tavo_is_rce_logger_log_mode(), 0);
}

TEST_F(ParamCheck, FunctionDictionary) {
  char info[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(tavo_is_function_hooked("exec", info), info);
  EXPECT_EQ(std::string(info, 4), "e04#");  // three bytes, no terminator
  EXPECT_EQ(tavo_get_params_flags(info), 4);
  char other[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(tavo_is_function_hooked("system", other), nullptr);
  // A missed lookup returns before the copy, so the caller's buffer keeps its bytes.
  EXPECT_EQ(std::string(other, 4), "####");
  EXPECT_EQ(tavo_is_eval_in_func_list(), 1);
  tavo::g_copy.function_dict = env_.names({"exec"});
  EXPECT_EQ(tavo_is_eval_in_func_list(), 0);
  tavo::g_copy.function_dict = nullptr;
  // Without a dictionary the two queries differ: eval counts as listed, while a lookup by name
  // finds nothing.
  EXPECT_EQ(tavo_is_eval_in_func_list(), 1);
  EXPECT_EQ(tavo_is_function_hooked("exec", other), nullptr);
}

}  // namespace
