// The default recognizer over rules built in memory: each test of a rule in
// its order, as tables of (rule, call, expected result, first byte after).
#include "engine/rule_eval.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/eval_fixture.h"
#include "engine/file_marks.h"
#include "exclusion/paths.h"
#include "tests/support/private_mounts.h"

namespace {

using tavo_test::EvalEnv;
using tavo_test::set_params;
using tavo_test::set_script;
using tavo_test::zero_rule;

constexpr char kScript[] = "/var/www/site/index.php";
constexpr char kMarked[] = "/var/www/site/uploads/marked.php";
constexpr char kExcluded[] = "/excluded/x.php";

// Danger marks under a private directory; the exclusion list compiled into
// the fixed path of the private mount namespace.
class RuleEval : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tavo-marks.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    marks_dir_ = tmpl;
    char hash[65] = {};
    tavo_make_sha256_ex(kMarked, strlen(kMarked), hash);
    std::ofstream(marks_dir_ + "/" + hash).put('x');
    tavo_compile_abs_regex("^/excluded/", tavo::kCompiledPatternPath, 0);
    stat_rgx_time = {0, 0};
    tavo_load_exclude_list(nullptr);
  }
  static void TearDownTestSuite() {
    tavo::file_marks_reset_state();
    std::string cmd = "rm -rf " + marks_dir_;
    EXPECT_EQ(system(cmd.c_str()), 0);
    tavo_free_exclude_list();
  }
  void SetUp() override {
    tavo_set_malware_directory_config(marks_dir_.c_str());
    set_script(kScript);
    tavo_free_func_params_new();
  }
  void TearDown() override { tavo::g_script.script_whitelist = nullptr; }

  static std::string marks_dir_;
};
std::string RuleEval::marks_dir_;

struct Case {
  const char *what;
  std::function<void(rule_record &, EvalEnv &)> setup;
  std::vector<std::string> params;
  const char *function;
  const char *value;
  int expected;
  char first_byte = 0;  // of the value afterwards; 0: unchanged
};

void run(const std::vector<Case> &cases, const std::function<rule_record(EvalEnv &)> &base) {
  for (const Case &c : cases) {
    EvalEnv env;
    rule_record rule = base(env);
    c.setup(rule, env);
    set_params(c.params);
    std::string value = c.value;
    int got = tavo_default_recognizer_rule_match(&rule, value.data(), value.size(), c.function);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(value[0], c.first_byte != 0 ? c.first_byte : c.value[0]) << c.what;
  }
}

// A pattern rule whose main pattern is "abc" (anchored).
rule_record pattern_rule(EvalEnv &env) {
  rule_record r = zero_rule(1001);
  env.regex(r.pattern, "abc");
  return r;
}

auto none = [](rule_record &, EvalEnv &) {};

TEST_F(RuleEval, QuickModesAndTheValueTest) {
  run({
          {"pattern matches at the first byte", none, {}, "exec", "abcdef", 1},
          {"pattern is anchored", none, {}, "exec", "xabc", 0},
          {"no pattern and quick mode 0",
           [](rule_record &r, EvalEnv &) { r.pattern.size = 0; }, {}, "exec", "abc", 0},
          {"quick byte without a pattern",
           [](rule_record &r, EvalEnv &) {
             r.pattern.size = 0;
             r.quick_mode = 2;
             r.quick_char = 'A';
           },
           {}, "exec", "Axyz", 1},
          {"quick byte differs",
           [](rule_record &r, EvalEnv &) {
             r.quick_mode = 7;
             r.quick_char = 'A';
           },
           {}, "exec", "abc", 0},
          {"quick prefix",
           [](rule_record &r, EvalEnv &) {
             r.quick_mode = 1;
             r.quick_prefix = "ab";
             r.quick_prefix_len = 2;
           },
           {}, "exec", "abz", 1},
          {"quick prefix longer than the value",
           [](rule_record &r, EvalEnv &) {
             r.quick_mode = 1;
             r.quick_prefix = "abz";
             r.quick_prefix_len = 3;
           },
           {}, "exec", "ab", 0},
          {"quick prefix of length 0 never matches",
           [](rule_record &r, EvalEnv &) {
             r.quick_mode = 1;
             r.quick_prefix = "";
             r.quick_prefix_len = 0;
           },
           {}, "exec", "abc", 0},
          {"quick prefix missing",
           [](rule_record &r, EvalEnv &) {
             r.quick_mode = 1;
             r.quick_prefix_len = 2;
           },
           {}, "exec", "abc", 0},
      },
      pattern_rule);
}

TEST_F(RuleEval, WhitelistedIdsNeverMatchWhateverTheClass) {
  uint32_t ids[32] = {1001};  // version-3 entry: descending, zeros last
  for (int cls : {0, 1, 2}) {
    EvalEnv env;
    rule_record r = pattern_rule(env);
    r.rule_class = cls;
    set_params({kMarked});
    std::string v = "abc";
    tavo::g_script.script_whitelist = nullptr;
    EXPECT_EQ(tavo_default_recognizer_rule_match(&r, v.data(), v.size(), "exec"), 1) << cls;
    tavo::g_script.script_whitelist = ids;
    EXPECT_EQ(tavo_default_recognizer_rule_match(&r, v.data(), v.size(), "exec"), 0) << cls;
    r.id = 1002 | (uint64_t{7} << 32);  // only the low 32 bits are whitelisted
    EXPECT_EQ(tavo_default_recognizer_rule_match(&r, v.data(), v.size(), "exec"), 1) << cls;
  }
}

TEST_F(RuleEval, DangerousFileClasses) {
  auto cls = [](int c, bool targets = false) {
    return [c, targets](rule_record &r, EvalEnv &env) {
      r.rule_class = c;
      if (targets) {
        r.use_targets = 1;
        env.set(r.targets, {"/uploads/marked.php"});
      }
    };
  };
  run({
          {"class 1, marked parameter", cls(1), {"x", kMarked}, "exec", "abc", 1},
          {"class 1, nothing marked", cls(1), {"x", "/var/www/site/a.php"}, "exec", "abc", 0},
          {"class 1, excluded only", cls(1), {kExcluded}, "exec", "abc", 0},
          {"class 2, excluded only", cls(2), {kExcluded}, "exec", "abc", 1},
          {"class 2, marked", cls(2), {kMarked}, "exec", "abc", 1},
          {"class 2, neither", cls(2), {"/var/www/a.php"}, "exec", "abc", 0},
          {"class 1, no parameters", cls(1), {}, "exec", "abc", 0},
          {"class 1 with targets found", cls(1, true), {kMarked}, "exec", "abc", 1},
          {"class 2 with targets not found", cls(2, true), {kExcluded}, "exec", "abc", 0},
          {"class 1 value test first", cls(1), {kMarked}, "exec", "xyz", 0},
          {"class 1 function test",
           [](rule_record &r, EvalEnv &env) {
             r.rule_class = 1;
             r.use_functions = 1;
             r.functions = env.names({"system"});
           },
           {kMarked}, "exec", "abc", 0},
          {"class 1 never marks nor runs the false-positive test",
           [](rule_record &r, EvalEnv &env) {
             r.rule_class = 1;
             r.use_targets = 1;
             r.no_fp_check = 2;
             env.set(r.targets, {"marked.php"});
             env.global_fp({{"index.php", {{"x", ".*"}}}});
           },
           {kMarked}, "exec", "abc", 1},
      },
      pattern_rule);
}

TEST_F(RuleEval, DangerousFileRuleNeedsTheMalwareDirectory) {
  EvalEnv env;
  rule_record r = pattern_rule(env);
  r.rule_class = 1;
  set_params({kMarked});
  std::string v = "abc";
  EXPECT_EQ(tavo_default_recognizer_rule_match(&r, v.data(), v.size(), "exec"), 1);
  tavo_set_malware_directory_config(nullptr);
  EXPECT_EQ(tavo_default_recognizer_rule_match(&r, v.data(), v.size(), "exec"), 0);
  tavo_set_malware_directory_config(marks_dir_.c_str());
  set_script(nullptr);  // an empty script name: no danger test
  EXPECT_EQ(tavo_default_recognizer_rule_match(&r, v.data(), v.size(), "exec"), 0);
}

TEST_F(RuleEval, PatternRuleConditions) {
  run({
          {"mail heuristic decides alone",
           [](rule_record &r, EvalEnv &) {
             r.mail_heuristic = 1;
             r.use_functions = 1;  // would fail: no functions map
             r.param_suffix = ".zzz";
             r.param_suffix_len = 4;
           },
           {}, "mail", "abc", 1},
          {"mail heuristic, another function",
           [](rule_record &r, EvalEnv &) { r.mail_heuristic = 1; }, {}, "exec", "abc", 0},
          {"mail heuristic after the value test",
           [](rule_record &r, EvalEnv &) { r.mail_heuristic = 1; }, {}, "mail", "xbc", 0},
          {"script suffix",
           [](rule_record &r, EvalEnv &) {
             r.script_match.type = 1;
             r.script_match.literal = "index.php";
             r.script_match.literal_len = 9;
           },
           {}, "exec", "abc", 1},
          {"script suffix differs",
           [](rule_record &r, EvalEnv &) {
             r.script_match.type = 1;
             r.script_match.literal = ".inc";
             r.script_match.literal_len = 4;
           },
           {}, "exec", "abc", 0},
          {"parameter suffix in a later value",
           [](rule_record &r, EvalEnv &) {
             r.param_suffix = ".php";
             r.param_suffix_len = 4;
           },
           {"a", "b.php"}, "exec", "abc", 1},
          {"parameter suffix not at the end",
           [](rule_record &r, EvalEnv &) {
             r.param_suffix = ".php";
             r.param_suffix_len = 4;
           },
           {"b.phpx"}, "exec", "abc", 0},
          {"parameter suffix without parameters",
           [](rule_record &r, EvalEnv &) {
             r.param_suffix = ".php";
             r.param_suffix_len = 4;
           },
           {}, "exec", "abc", 0},
          {"parameter suffix of length 0 places no condition",
           [](rule_record &r, EvalEnv &) { r.param_suffix = ".php"; }, {}, "exec", "abc", 1},
          {"literal matcher, any value (flags 0)",
           [](rule_record &r, EvalEnv &) {
             r.param_match.type = 1;
             r.param_match.literal = "evil";
             r.param_match.literal_len = 4;
           },
           {"x", "evilstuff"}, "exec", "abc", 1},
          {"literal matcher, flags 1: the first value only",
           [](rule_record &r, EvalEnv &) {
             r.param_match.type = 1;
             r.param_match.literal = "evil";
             r.param_match.literal_len = 4;
             r.flags = 1;
           },
           {"x", "evilstuff"}, "exec", "abc", 0},
          {"literal matcher, flags 1, first value",
           [](rule_record &r, EvalEnv &) {
             r.param_match.type = 1;
             r.param_match.literal = "evil";
             r.param_match.literal_len = 4;
             r.flags = 1;
           },
           {"evilstuff", "x"}, "exec", "abc", 1},
          {"literal matcher without parameters",
           [](rule_record &r, EvalEnv &) {
             r.param_match.type = 1;
             r.param_match.literal = "evil";
             r.param_match.literal_len = 4;
           },
           {}, "exec", "abc", 0},
          {"regex matcher, unanchored",
           [](rule_record &r, EvalEnv &env) {
             r.param_match.type = 2;
             env.regex(r.param_match.regex, "ev.l");
           },
           {"x", "xxevil"}, "exec", "abc", 1},
          {"first and second parameter matchers",
           [](rule_record &r, EvalEnv &env) {
             r.first_param_match.type = 1;
             r.first_param_match.literal = "/tmp";
             r.first_param_match.literal_len = 4;
             r.second_param_match.type = 2;
             env.regex(r.second_param_match.regex, "^w");
           },
           {"/tmp/a", "wb"}, "exec", "abc", 1},
          {"second parameter matcher fails",
           [](rule_record &r, EvalEnv &env) {
             r.second_param_match.type = 2;
             env.regex(r.second_param_match.regex, "^w");
           },
           {"/tmp/a", "rb"}, "exec", "abc", 0},
          {"second parameter missing",
           [](rule_record &r, EvalEnv &) {
             r.second_param_match.type = 1;
             r.second_param_match.literal = "";
           },
           {"/tmp/a"}, "exec", "abc", 0},
          {"function listed",
           [](rule_record &r, EvalEnv &env) {
             r.use_functions = 1;
             r.functions = env.names({"exec", "system"});
           },
           {}, "system", "abc", 1},
          {"function not listed",
           [](rule_record &r, EvalEnv &env) {
             r.use_functions = 1;
             r.functions = env.names({"exec"});
           },
           {}, "passthru", "abc", 0},
          {"function test with a null name",
           [](rule_record &r, EvalEnv &env) {
             r.use_functions = 1;
             r.functions = env.names({"exec"});
           },
           {}, nullptr, "abc", 0},
          {"function test without a map",
           [](rule_record &r, EvalEnv &) { r.use_functions = 1; }, {}, "exec", "abc", 0},
      },
      pattern_rule);
}

TEST_F(RuleEval, FunctionLookupLeavesItsResultInTheMapsRef) {
  EvalEnv env;
  rule_record r = pattern_rule(env);
  r.use_functions = 1;
  r.functions = env.names({"exec"});
  std::string v = "abc";
  ASSERT_EQ(tavo_default_recognizer_rule_match(&r, v.data(), v.size(), "exec"), 1);
  EXPECT_EQ(r.functions->ref, map_get_(map_of(r.functions), "exec"));
  ASSERT_EQ(tavo_default_recognizer_rule_match(&r, v.data(), v.size(), "system"), 0);
  EXPECT_EQ(r.functions->ref, nullptr);
}

// A rule that does not apply to the called function is refused before its
// value pattern runs; its ref must still change exactly when the function
// test is reached in the specified order (every earlier test passed), for
// each class of rule.
TEST_F(RuleEval, RefusalForAnotherFunctionKeepsTheRefAsTheOrderWould) {
  struct Step {
    const char *function;
    const char *value;
    std::vector<std::string> params;
    int expected;
    bool ref_is_exec;  // else null
  };
  const std::vector<Step> steps = {
      {"system", "abc", {"x"}, 0, false},  // reached: the failed lookup stores null
      {"exec", "abc", {"x"}, 1, true},     // reached: the found value
      {"system", "xyz", {"x"}, 0, true},   // value test fails first: ref untouched
      {"system", "abc", {"y"}, 0, true},   // literal matcher fails first: untouched
      {"system", "abc", {"x"}, 0, false},  // reached again: null
      {nullptr, "abc", {"x"}, 0, false},   // a null name makes no lookup
      {"exec", "xyz", {"x"}, 0, false},    // value test fails: untouched
  };
  for (int rule_class : {0, 1, 2}) {
    EvalEnv env;
    rule_record r = pattern_rule(env);
    r.rule_class = rule_class;
    r.use_functions = 1;
    r.functions = env.names({"exec"});
    void *exec_value = map_get_(map_of(r.functions), "exec");
    if (rule_class == 0) {
      r.param_match.type = 1;
      r.param_match.literal = "x";
      r.param_match.literal_len = 1;
    }
    // Classes 1 and 2 need a marked parameter to match.
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step &s = steps[i];
      if (rule_class != 0 && s.params[0] == "y") continue;  // no literal matcher in these classes
      std::vector<std::string> params = s.params;
      if (rule_class != 0) params[0] = kMarked;
      set_params(params);
      std::string v = s.value;
      EXPECT_EQ(tavo_default_recognizer_rule_match(&r, v.data(), v.size(), s.function), s.expected)
          << "class " << rule_class << " step " << i;
      EXPECT_EQ(r.functions->ref, s.ref_is_exec ? exec_value : nullptr) << "class " << rule_class << " step " << i;
    }
  }
}

TEST_F(RuleEval, TargetsAndTargetFilters) {
  auto targets = [](rule_record &r, EvalEnv &env) {
    r.use_targets = 1;
    env.set(r.targets, {"shell.php", "a.ph"});
  };
  auto flags = [](int32_t f, bool global_param = false, bool global_script = false) {
    return [=](rule_record &r, EvalEnv &env) {
      r.flags = f;
      std::vector<std::string> keys;
      if (global_param) keys.push_back("/var/www/site/cache");
      if (global_script) keys.push_back(kScript);
      env.global_targets(keys);
    };
  };
  run({
          {"target found: the value is marked", targets, {"x", "/var/www/shell.php"}, "exec", "abc", 1, 'A'},
          {"target not found", targets, {"/var/www/other.php"}, "exec", "abc", 0},
          {"values of 4 bytes are never looked up", targets, {"a.ph"}, "exec", "abc", 0},
          {"a 5-byte value is", targets, {"xa.ph"}, "exec", "abc", 1, 'A'},
          {"targets without parameters", targets, {}, "exec", "abc", 0},
          {"flags 8 alone stops at the filters", flags(8), {}, "exec", "abc", 0},
          {"flags 2, no parameter is a global target", flags(2, true), {"/var/www/site/x.php"}, "exec", "abc", 1},
          {"flags 2, a parameter's directory is a global target", flags(2, true),
           {"/var/www/site/cache/x.php"}, "exec", "abc", 0},
          {"flags 1, fopen read mode r", flags(1), {"/tmp/f", "r"}, "fopen", "abc", 0},
          {"flags 1, fopen read mode rb", flags(1), {"/tmp/f", "rb"}, "fopen", "abc", 0},
          {"flags 1, fopen write mode", flags(1), {"/tmp/f", "w"}, "fopen", "abc", 1},
          {"flags 1, mode r+ is not read-only", flags(1), {"/tmp/f", "r+"}, "fopen", "abc", 1},
          {"flags 1, mode r for another function", flags(1), {"/tmp/f", "r"}, "exec", "abc", 1},
          {"flags 1, target-positive, script not a target", flags(1, true),
           {"/var/www/site/cache/x", "w"}, "fopen", "abc", 1},
          {"flags 1, target-positive, script is a target", flags(1, true, true),
           {"/var/www/site/cache/x", "w"}, "fopen", "abc", 0},
          {"flags 4, fopen read", flags(4), {"/tmp/f", "r"}, "fopen", "abc", 0},
          {"flags 4, target-positive", flags(4, true), {"/var/www/site/cache/x"}, "exec", "abc", 0},
          {"flags 4, neither", flags(4, true), {"/var/www/site/x"}, "exec", "abc", 1},
          {"flags 3: bit 2 decides", flags(3, true), {"/tmp/f", "r"}, "fopen", "abc", 1},
          {"negative flags are no filter", flags(-8), {}, "exec", "abc", 1},
      },
      pattern_rule);
}

TEST_F(RuleEval, FilterWithTargetPositiveAndNoScript) {
  EvalEnv env;
  rule_record r = pattern_rule(env);
  r.flags = 1;
  env.global_targets({"/var/www/site/cache"});
  set_params({"/var/www/site/cache/x"});
  set_script(nullptr);
  std::string v = "abc";
  EXPECT_EQ(tavo_default_recognizer_rule_match(&r, v.data(), v.size(), "exec"), 0);
  set_script("/srv/other/index.php");
  EXPECT_EQ(tavo_default_recognizer_rule_match(&r, v.data(), v.size(), "exec"), 1);
}

// Twelve capturing groups: more than the 30-int offsets vector holds, so
// pcre_exec reports the match with result 0. A match is a match; only the
// offsets are incomplete, and no test reads them.
constexpr char kTwelveGroups[] = "(e)(v)(i)(l)(-)(p)(a)(y)(l)(o)(a)(d)";

TEST_F(RuleEval, PatternsWithMoreGroupsThanTheOffsetsVectorStillMatch) {
  auto main_pattern = [](rule_record &r, EvalEnv &env) { env.regex(r.pattern, kTwelveGroups); };
  auto param_regex = [](rule_record &r, EvalEnv &env) {
    r.param_match.type = 2;
    env.regex(r.param_match.regex, kTwelveGroups);
  };
  auto first_param_regex = [](rule_record &r, EvalEnv &env) {
    r.first_param_match.type = 2;
    env.regex(r.first_param_match.regex, kTwelveGroups);
  };
  auto script_regex = [](rule_record &r, EvalEnv &env) {
    r.script_match.type = 2;
    env.regex(r.script_match.regex, "(s)(i)(t)(e)(/)(i)(n)(d)(e)(x)(.)(p)hp$");
  };
  auto fp_entry = [](rule_record &r, EvalEnv &env) {
    env.fp_map(r.fp_map, {{"index.php", {{"x", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)"}}}});
  };
  run({
          {"main pattern", main_pattern, {}, "exec", "evil-payload", 1},
          {"main pattern, no match", main_pattern, {}, "exec", "evil-paylot", 0},
          {"parameter condition", param_regex, {"x", "an evil-payload here"}, "exec", "abc", 1},
          {"parameter condition, no match", param_regex, {"x", "an evil-paylot"}, "exec", "abc", 0},
          {"first parameter condition", first_param_regex, {"evil-payload"}, "exec", "abc", 1},
          {"script condition", script_regex, {}, "exec", "abc", 1},
          {"false-positive entry rejects the rule", fp_entry, {}, "exec", "abcdefghijkl", 0},
      },
      pattern_rule);
}

TEST_F(RuleEval, MarkAndFalsePositiveTest) {
  // The global list for the script matches values that begin with "Abc"
  // (after the mark) and the empty value.
  auto global = [](uint32_t no_fp) {
    return [no_fp](rule_record &r, EvalEnv &env) {
      r.no_fp_check = no_fp;
      env.global_fp({{"index.php", {{"x", "Abc"}}}});
    };
  };
  run({
          {"no_fp_check 1: marked, matches without the test", global(1), {}, "exec", "abcd", 1, 'A'},
          {"no_fp_check 2: marked, then rejected (the mark stays)", global(2), {}, "exec", "abcd", 0, 'A'},
          {"no mark: the test sees the lower-case value", global(0), {}, "exec", "abcd", 1},
          {"no global map: matches",
           [](rule_record &r, EvalEnv &) {
             r.no_fp_check = 2;
             tavo::g_copy.fp_map = nullptr;
           },
           {}, "exec", "abcd", 1, 'A'},
          {"the rule's own map replaces the global one",
           [](rule_record &r, EvalEnv &env) {
             r.no_fp_check = 2;
             env.global_fp({{"index.php", {{"x", "Abc"}}}});
             env.fp_map(r.fp_map, {{"index.php", {{"x", "zzz"}}}});
           },
           {}, "exec", "abcd", 1, 'A'},
          {"the rule's own map rejects",
           [](rule_record &r, EvalEnv &env) {
             env.global_fp({});
             env.fp_map(r.fp_map, {{"site/index.php", {{"x", "abc"}}}});
           },
           {}, "exec", "abcd", 0},
          {"an own map with list_count 0 is not used",
           [](rule_record &r, EvalEnv &env) {
             env.global_fp({});
             env.fp_map(r.fp_map, {{"index.php", {{"x", "abc"}}}});
             r.fp_map.list_count = 0;
           },
           {}, "exec", "abcd", 1},
      },
      pattern_rule);
}

}  // namespace
