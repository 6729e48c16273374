// Per-call cost of the pattern database check under the default rule set
// (rules/default.json) against the example set (examples/rules/rules.json),
// measured in one run: the same calls, the same set-up (recording the
// call's parameter values and the current script), one benchmark per set.
//   BM_RecordCall   the set-up alone (the baseline both share)
//   BM_Check/0      set-up + tavo_pd_database_check, example set
//   BM_Check/1      set-up + tavo_pd_database_check, default set
// Ratio: Check/1 / Check/0, and each minus RecordCall.
//
// The calls are ordinary application calls of functions both sets hook:
// commands, file opens and writes, includes, evals, mail, putenv and copy,
// with values of realistic lengths. No malware directory and no exclusion
// list are loaded (file-system tests off).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/rule_source_db.h"
#include "tavo.h"

namespace {

constexpr char kScript[] = "/var/www/site/index.php";

struct Call {
  const char *function;
  std::vector<std::string> params;
  size_t value;  // index of the checked parameter
};

const std::vector<Call> &calls() {
  static const std::vector<Call> list = {
      {"exec", {"convert /var/www/site/wp-content/uploads/2026/12/photo.jpg -resize 300x300 /var/www/site/wp-content/uploads/2026/12/photo-300x300.jpg"}, 0},
      {"system", {"ls -l /var/www/site/data | head -n 20"}, 0},
      {"fopen", {"/var/www/site/wp-content/uploads/2026/12/photo.jpg", "rb"}, 0},
      {"fopen", {"/var/www/site/data/cache/page-index.html", "w"}, 0},
      {"file_put_contents", {"/var/www/site/data/cache/feed.json", std::string(400, 'x') + "{\"items\": [1, 2, 3]}"}, 1},
      {"include", {"/var/www/site/wp-includes/class-wp-query.php"}, 0},
      {"require", {"/var/www/site/wp-content/plugins/shop/includes/cart.php"}, 0},
      {"eval", {"return array('title' => 'Front page', 'count' => 12);"}, 0},
      {"mail", {"customer@x.test", "Your order 1234", std::string(600, 'b'), "From: shop@x.test\r\nReply-To: desk@x.test\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8"}, 0},
      {"putenv", {"TZ=Europe/Berlin"}, 0},
      {"copy", {"/var/www/site/data/tmp/upload-1.jpg", "/var/www/site/wp-content/uploads/2026/12/photo-2.jpg"}, 1},
  };
  return list;
}

std::vector<const function_entry *> g_entries;

// Maps the pattern database of the rule source at path; aborts on failure.
void load(const std::string &path) {
  std::vector<std::string> functions;
  for (const Call &c : calls()) functions.push_back(c.function);
  g_entries = tavo_bench::map_rule_source(path, functions);
}

void record(const Call &c) {
  tavo_free_func_params_new();
  for (const std::string &p : c.params) tavo_add_func_param_new(p.data(), p.size());
  tavo_set_cur_php_fname(kScript, nullptr, 0);
}

void BM_RecordCall(benchmark::State &state) {
  size_t i = 0;
  for (auto _ : state) {
    const Call &c = calls()[i++ % calls().size()];
    record(c);
    benchmark::ClobberMemory();
  }
}

void BM_Check(benchmark::State &state) {
  load(state.range(0) == 0 ? TAVO_SOURCE_DIR "/examples/rules/rules.json" : TAVO_SOURCE_DIR "/rules/default.json");
  std::vector<std::string> values;
  for (const Call &c : calls()) values.push_back(c.params[c.value]);
  size_t i = 0;
  uint64_t blocked = 0;
  for (auto _ : state) {
    size_t k = i++ % calls().size();
    record(calls()[k]);
    check_result r;
    std::string &v = values[k];
    tavo_pd_database_check(&r, g_entries[k], v.data(), v.size(), 0, 0, 0);
    blocked += r.status == TAVO_STATUS_VERDICT && r.action == TAVO_ACTION_BLOCK;
    benchmark::DoNotOptimize(r);
  }
  // The example set's rules are coarser: it blocks some of these calls,
  // which the label reports (a block ends that check early).
  std::string label = state.range(0) == 0 ? "example set" : "default set";
  label += ", blocked " + std::to_string(state.iterations() > 0 ? (blocked * calls().size() + state.iterations() / 2) / state.iterations() : 0) +
           " of " + std::to_string(calls().size()) + " calls";
  state.SetLabel(label);
}

}  // namespace

BENCHMARK(BM_RecordCall)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Check)->Arg(0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Check)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
