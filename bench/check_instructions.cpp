// A fixed amount of work for instruction counting under callgrind: warm
// checks of ordinary hooked calls (fopen for reading, include, eval of
// plain code) against a rule set in each form, and the prepared-buffer part
// of a request start. Each measured loop is a function named measured_*,
// so that callgrind counts only them:
//   scripts/private-run valgrind --tool=callgrind --toggle-collect='*measured_*'
//       build/bench/check_instructions build/tools/tavo-rulec examples/rules/rules.json
// (one command line)
// and the program prints how many checks (or request starts) each loop
// made, to divide the inclusive counts by. Outside callgrind it prints the
// nanoseconds per check as well. A fourth argument, a function name (fopen,
// include or eval), checks only that call.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/process_support.h"
#include "ruledb/paths.h"
#include "tavo.h"

namespace {

const std::string kStage = "/tmp/tavo-check-instructions";
constexpr char kScript[] = "/srv/tavo-test/site/index.php";

struct Call {
  const char *function;
  const char *params[2];
  int count;
};

// Ordinary application calls that no rule of the shipped sets blocks.
constexpr Call kCalls[] = {
    {"fopen", {"/srv/tavo-test/site/data/cache/page-index-0123456789.html", "r"}, 2},
    {"include", {"/srv/tavo-test/site/lib/templates/front-page-header.php", nullptr}, 1},
    {"eval", {"return array('title' => 'Front page', 'count' => 12);", nullptr}, 1},
};
constexpr int kCallKinds = sizeof kCalls / sizeof kCalls[0];

const function_entry *g_entries[kCallKinds];
const char *g_only = nullptr;  // the one function checked, or null for all

void find_entries(const char *name, const unsigned char *, int hooked, int, const function_entry *entry) {
  if (name == nullptr || !hooked || entry == nullptr) return;
  for (int i = 0; i < kCallKinds; ++i)
    if (g_entries[i] == nullptr && strcmp(kCalls[i].function, name) == 0) g_entries[i] = entry;
}

// One check of call c through whichever form is loaded.
int check(const Call &c, int i) {
  tavo_free_func_params_new();
  for (int p = 0; p < c.count; ++p) tavo_add_func_param_new(c.params[p], strlen(c.params[p]));
  char value[256];
  size_t len = strlen(c.params[0]);
  memcpy(value, c.params[0], len + 1);
  check_result r;
  if (tavo_get_database_version() == 1) {
    tavo_pd_database_check(&r, g_entries[i], value, len, 0, 0, 0);
  } else {
    tavo_check_chain(nullptr, &r, 0, c.function, value, len, 0, 0);
  }
  return static_cast<int>(r.status);
}

int run_checks(int rounds) {
  int verdicts = 0;
  for (int k = 0; k < rounds; ++k)
    for (int i = 0; i < kCallKinds; ++i)
      if (g_only == nullptr || strcmp(g_only, kCalls[i].function) == 0) verdicts += check(kCalls[i], i);
  return verdicts;
}

// The counted loops, one per form.
__attribute__((noinline)) int measured_pattern_db_checks(int rounds) { return run_checks(rounds); }
__attribute__((noinline)) int measured_rules_dump_checks(int rounds) { return run_checks(rounds); }

// The prepared-buffer steps of a request start with three request entries.
__attribute__((noinline)) void measured_request_starts(int rounds) {
  for (int k = 0; k < rounds; ++k) {
    tavo_clear_prepared_buffer();
    tavo_add_prepared_buffer_req_data("REQUEST_METHOD=GET");
    tavo_add_prepared_buffer_req_data("REQUEST_URI=/files.php?page=2&sort=name");
    tavo_add_prepared_buffer_req_data("QUERY_STRING=page=2&sort=name");
    tavo_fix_prepared_buffer();
  }
}

void run_form(const char *form, int rounds, int (*measured)(int)) {
  if (tavo_make_global_copy(nullptr) != TAVO_LOAD_OK) {
    fprintf(stderr, "%s: not loaded\n", form);
    exit(1);
  }
  memset(g_entries, 0, sizeof g_entries);
  tavo_func_foreach(find_entries);
  tavo_set_cur_php_fname(kScript, nullptr, 1);
  run_checks(10);  // warm: per-script rules read, pages touched
  double start = bench::now_us();
  int verdicts = measured(rounds);
  int per_round = g_only != nullptr ? 1 : kCallKinds;
  double ns = (bench::now_us() - start) * 1000.0 / (rounds * per_round);
  printf("%-17s %d checks (%d rounds of %d calls), %d verdicts, %.0f ns per check\n", form, rounds * per_round,
         rounds, per_round, verdicts, ns);
  tavo_free_global_copy();
  tavo_free_queue();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || getenv("TAVO_PRIVATE_NS") == nullptr) {
    fprintf(stderr,
            "usage (inside scripts/private-run): check_instructions TAVO_RULEC RULES.json [ROUNDS [FUNCTION]]\n");
    return 2;
  }
  const int rounds = argc > 3 ? atoi(argv[3]) : 1000;
  if (argc > 4) g_only = argv[4];
  bench::sh("rm -rf " + kStage + " && mkdir -p " + kStage);
  bench::sh(std::string(argv[1]) + " build " + argv[2] + " --out " + kStage + "/out >/dev/null");
  const std::string opts = tavo::kOptsDir;
  bench::sh("cp -a " + kStage + "/out/. " + opts + "/ && touch " + tavo::kLockFile);
  run_form("pattern database", rounds, measured_pattern_db_checks);
  bench::sh("rm -f " + opts + "/.rules.v2");
  run_form("rules dump", rounds, measured_rules_dump_checks);
  bench::sh("rm -rf " + kStage);
  double start = bench::now_us();
  measured_request_starts(rounds);
  printf("request start     %d prepared-buffer rounds (clear, three entries, fix), %.0f ns each\n", rounds,
         (bench::now_us() - start) * 1000.0 / rounds);
  return 0;
}
