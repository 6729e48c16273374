// Target detection against real files in a private directory, and the
// false-positive lists of a target_map built in memory.
#include "engine/targets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/eval_fixture.h"
#include "tests/support/files.h"

namespace {

using tavo_test::EvalEnv;
using tavo_test::set_params;
using tavo_test::set_script;

class Targets : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tavo_test::make_temp_dir("tavo-targets.");
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(mkdir((root_ + "/site").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/site/upload").c_str(), 0755), 0);
    std::ofstream(root_ + "/site/upload/a.php") << "x";
    script_ = root_ + "/site/index.php";
    set_script(script_.c_str());
  }
  void TearDown() override {
    tavo_test::remove_tree(root_);
    set_script(nullptr);
    tavo_free_func_params_new();
  }
  int detect(const char *path, const std::vector<std::string> &keys) {
    EvalEnv env;
    stored_set s{};
    env.set(s, keys);
    return tavo_target_detection_by_map_reverse(path, set_of(&s));
  }
  std::string root_, script_;
};

TEST_F(Targets, PathThenItsDirectory) {
  struct Case {
    std::string path;
    std::vector<std::string> keys;
    int expected;
  } cases[] = {
      // Relative to the script's directory, resolved to the real path.
      {"upload/a.php", {root_ + "/site/upload/a.php"}, 1},
      {"./upload/../upload/a.php", {"/site/upload/a.php"}, 1},
      {"upload/a.php", {root_ + "/site/upload"}, 1},   // its directory
      {"upload/a.php", {root_ + "/site"}, 0},          // only the direct directory
      {"upload/a.php", {"upload/a.php"}, 1},           // a stored ending
      // Not resolvable: looked up as given, then without its last "/".
      {"nothere/b.php", {"nothere/b.php"}, 1},
      {"nothere/b.php", {"nothere"}, 1},
      {"nothere/b.php", {root_ + "/site/nothere/b.php"}, 0},
      {"plain", {"plain"}, 1},
      {"plain", {"other"}, 0},
      {root_ + "/site/upload/a.php", {"upload/a.php"}, 1},
  };
  for (const auto &c : cases) EXPECT_EQ(detect(c.path.c_str(), c.keys), c.expected) << c.path << " " << c.keys[0];
  EXPECT_EQ(detect(nullptr, {"x"}), 0);
  EXPECT_EQ(tavo_target_detection_by_map_reverse("x", nullptr), 0);
}

TEST_F(Targets, ScriptWithoutDirectoryResolvesAgainstTheRoot) {
  set_script("index.php");
  EXPECT_EQ(detect("tmp", {"/tmp"}), 1);
  set_script("/index.php");  // a script right under the root
  EXPECT_EQ(detect("tmp", {"/tmp"}), 1);
}

TEST_F(Targets, AnyParameterInTheGlobalTargetSet) {
  EvalEnv env;
  EXPECT_EQ(tavo_target_fpa_postivie_detection_by_map_reverse(), 0);  // no set, no params
  env.global_targets({root_ + "/site/upload"});
  set_params({"x", "upload/a.php"});
  EXPECT_EQ(tavo_target_fpa_postivie_detection_by_map_reverse(), 1);
  set_params({"a/b"});  // its directory "a" is a target, but values of 4 bytes or less are skipped
  env.global_targets({"a"});
  EXPECT_EQ(tavo_target_fpa_postivie_detection_by_map_reverse(), 0);
  set_params({"aa/bb"});
  env.global_targets({"aa"});
  EXPECT_EQ(tavo_target_fpa_postivie_detection_by_map_reverse(), 1);
  set_params({});
  EXPECT_EQ(tavo_target_fpa_postivie_detection_by_map_reverse(), 0);
  tavo::g_copy.fp_targets = nullptr;
  set_params({"aa/bb"});
  EXPECT_EQ(tavo_target_fpa_postivie_detection_by_map_reverse(), 0);
}

TEST(FalsePositive, ListsOfTheScriptAndTheWildcard) {
  set_script("/var/www/site/index.php");
  using E = EvalEnv::FpEntry;
  struct Case {
    const char *what;
    std::map<std::string, std::vector<E>> map;
    const char *value;  // null: a null value
    int wildcard;
    int expected;
  } cases[] = {
      {"pattern entry, anchored", {{"index.php", {{"x", "foo"}}}}, "foobar", 0, 1},
      {"pattern entry, not at the start", {{"index.php", {{"x", "foo"}}}}, "xfoo", 0, 0},
      {"the script key is an ending", {{"site/index.php", {{"x", "f"}}}}, "f", 0, 1},
      {"another script", {{"other.php", {{"x", "f"}}}}, "f", 0, 0},
      {"null source is skipped", {{"index.php", {{nullptr, "f"}, {"x", "g"}}}}, "g", 0, 1},
      {"null source only", {{"index.php", {{nullptr, "f"}}}}, "f", 0, 0},
      {"empty-value entry, empty value", {{"index.php", {{"A", "zzz"}}}}, "", 0, 1},
      {"empty-value entry ignores its pattern", {{"index.php", {{"Aany", "f"}}}}, "f", 0, 0},
      {"entry without a pattern", {{"index.php", {{"x", nullptr}, {"y", "f"}}}}, "f", 0, 1},
      {"null value never matches", {{"index.php", {{"x", ".*"}, {"A", nullptr}}}}, nullptr, 0, 0},
      {"wildcard list serves unlisted scripts", {{"***", {{"x", "f"}}}}, "f", 1, 1},
      {"wildcard not asked for", {{"***", {{"x", "f"}}}}, "f", 0, 0},
      {"own list wins over the wildcard", {{"index.php", {{"x", "g"}}}, {"***", {{"x", "f"}}}}, "f", 1, 0},
      {"wildcard ignores empty-value entries", {{"***", {{"A", nullptr}}}}, "", 1, 0},
      {"wildcard skips null sources", {{"***", {{nullptr, "f"}, {"x", "f"}}}}, "f", 1, 1},
  };
  for (const auto &c : cases) {
    EvalEnv env;
    target_map m{};
    env.fp_map(m, c.map);
    int len = c.value != nullptr ? static_cast<int>(strlen(c.value)) : 0;
    EXPECT_EQ(tavo_check_fp_inner(c.value, len, c.wildcard, &m), c.expected) << c.what;
  }
  // A value of no bytes is empty, whatever its pointer points at (which is
  // not its byte to read).
  EvalEnv env;
  target_map m{};
  env.fp_map(m, {{"index.php", {{"A", nullptr}}}});
  EXPECT_EQ(tavo_check_fp_inner("x", 0, 0, &m), 1);
  set_script(nullptr);
}

TEST(FalsePositive, ListIndexesOutsideTheListsAreNotRead) {
  set_script("/var/www/site/index.php");
  EvalEnv env;
  target_map m{};
  env.fp_map(m, {{"index.php", {{"x", "f"}}}, {"***", {{"x", "f"}}}});
  m.list_count = 0;  // a damaged count: the lists are not read at all
  EXPECT_EQ(tavo_check_fp_inner("f", 1, 1, &m), 0);
  set_script(nullptr);
}

}  // namespace
