// No heap allocation on the check path: 10 000 checks of a loaded rules
// dump (group rules, per-script rules, false-positive and target tests,
// danger marks, the exclusion list, the parameter check), with counters on,
// between which malloc, calloc, realloc and free are never called.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/alloc_inject.h"
#include "tests/support/dump_fixture.h"

namespace {

using namespace tavo_test;

TEST(CheckAllocations, NoneAcrossTenThousandChecks) {
  std::ifstream in(std::string(TAVO_SOURCE_DIR) + "/engine/testdata/chain_rules.json");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string marks = make_dir("tavo-marks");
  ASSERT_TRUE(build_and_load(ss.str(), marks));
  tavo_set_malware_directory_config(marks.c_str());
  load_exclusions("^/excluded/");
  tavo_counter_saver_set_active(1, 1);

  struct Call {
    const char *script, *function;
    std::vector<std::string> params;
    const char *value;
  } calls[] = {
      {"/var/www/site/index.php", "exec", {"wget http://x/a"}, "wget http://x/a"},
      {"/var/www/site/index.php", "exec", {"ls -l"}, "ls -l"},
      {"/var/www/site/index.php", "fopen", {"/var/www/site/cache/x.php", "w"}, "f"},
      {"/var/www/site/cache/run.php", "fopen", {"/var/www/site/cache/x.php", "w"}, "f"},
      {"/var/www/site/fp.php", "exec", {}, "fp"},
      {"/var/www/site/index.php", "exec", {"uploads/marked.php"}, "danger"},
      {"/var/www/site/index.php", "exec", {"/excluded/a"}, "danger"},
      {"/var/www/other.php", "exec", {"x"}, "anyonly"},
      {"/var/www/site/wl.php", "exec", {}, "wl"},
  };
  // Warm-up: the per-script rule files are restored (and cached) on first
  // use, and the counter table learns its ids.
  for (const auto &c : calls) {
    tavo_set_cur_php_fname(c.script, nullptr, 1);
    check_result r;
    std::string v = c.value;
    tavo_check_chain(nullptr, &r, 1, c.function, v.data(), v.size(), 0, 0);
  }
  check_result r;
  char value[64];
  long total = 0;
  int verdicts = 0;
  for (int i = 0; i < 10000; ++i) {
    const auto &c = calls[i % (sizeof calls / sizeof calls[0])];
    tavo_set_cur_php_fname(c.script, nullptr, 1);
    tavo_free_func_params_new();
    for (const auto &p : c.params) tavo_add_func_param_new(p.c_str(), p.size());
    size_t len = strlen(c.value);
    memcpy(value, c.value, len + 1);
    tavo_inject_arm(0);
    char mark = 'e';
    tavo_param_check(&mark, nullptr, 6);
    tavo_check_chain(nullptr, &r, i & 1, c.function, value, len, 0, 0);
    verdicts += r.action == 4;
    total += tavo_inject_calls();
    tavo_inject_disarm();
  }
  EXPECT_EQ(total, 0);
  EXPECT_GT(verdicts, 1000);  // the loop really gave verdicts

  tavo_counter_saver_set_active(0, 0);
  tavo_free_exclude_list();
  tavo_set_malware_directory_config(nullptr);
  tavo_free_global_copy();
  tavo_free_queue();
  remove_dir(marks);
}

}  // namespace
