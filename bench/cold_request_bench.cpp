// The library's part of one request of the web benchmark's page when the
// processor's caches no longer hold anything of the last request (as in a
// PHP worker that served other requests, or slept, in between): the
// request-start check of the script and the checks of its three hooked
// calls (an include, an fopen for appending, a file_put_contents), with
// 64 MiB of other memory written between two requests and not timed.
//   BM_ColdRequest/S/0  scan outcomes remembered from the last request
//   BM_ColdRequest/S/1  the same with the scan memory emptied before each
//                       request (every scan runs Hyperscan on cold memory)
//   BM_WarmRequest/S    the same request again at once (nothing evicted)
// S: 0 the example set, 1 the default set (rules/default.json). Ratios:
// remembered / emptied, and cold / warm, per set.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/rule_source_db.h"
#include "engine/scan_cache.h"
#include "tavo.h"

namespace {

constexpr char kScript[] = "/srv/www/site/files.php";

struct Call {
  const char *function;
  std::vector<std::string> params;
};

const std::vector<Call> kCalls = {
    {"include", {"/srv/www/site/lib/site.php"}},
    {"fopen", {"/srv/www/site/data/files.log", "a"}},
    {"file_put_contents", {"/srv/www/site/data/files-1234.txt", "The test site"}},
};

std::vector<const function_entry *> g_entries;
int g_loaded = -1;
std::vector<char> g_other(64u << 20, 1);

// Maps the pattern database of rule set `set` (once); aborts on failure.
void load(int set) {
  if (g_loaded == set) return;
  std::vector<std::string> functions;
  for (const Call &c : kCalls) functions.push_back(c.function);
  g_entries = tavo_bench::map_rule_source(
      set == 0 ? TAVO_SOURCE_DIR "/examples/rules/rules.json" : TAVO_SOURCE_DIR "/rules/default.json", functions);
  g_loaded = set;
}

void request() {
  check_result r;
  tavo_free_func_params_new();
  tavo_add_func_param_new(kScript, sizeof kScript - 1);
  tavo_set_cur_php_fname(kScript, nullptr, 0);
  tavo_check_chain_rinit(&r, 0, 0, 0, kScript);
  benchmark::DoNotOptimize(r);
  for (size_t k = 0; k < kCalls.size(); ++k) {
    tavo_free_func_params_new();
    for (const std::string &p : kCalls[k].params) tavo_add_func_param_new(p.data(), p.size());
    tavo_set_cur_php_fname(kScript, nullptr, 0);
    char value[256];
    const std::string &v = kCalls[k].params[0];
    memcpy(value, v.data(), v.size() + 1);
    tavo_pd_database_check(&r, g_entries[k], value, v.size(), 0, 0, 0);
    benchmark::DoNotOptimize(r);
  }
}

void evict() {
  for (size_t i = 0; i < g_other.size(); i += 64) g_other[i] = static_cast<char>(g_other[i] + 1);
  benchmark::ClobberMemory();
}

void BM_ColdRequest(benchmark::State &state) {
  load(static_cast<int>(state.range(0)));
  const bool forget = state.range(1) != 0;
  request();
  for (auto _ : state) {
    if (forget) tavo::scan_cache_clear();
    evict();
    auto start = std::chrono::steady_clock::now();
    request();
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_WarmRequest(benchmark::State &state) {
  load(static_cast<int>(state.range(0)));
  request();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    request();
    auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

BENCHMARK(BM_ColdRequest)->Args({0, 0})->UseManualTime()->Iterations(400)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ColdRequest)->Args({0, 1})->UseManualTime()->Iterations(400)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WarmRequest)->Arg(0)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ColdRequest)->Args({1, 0})->UseManualTime()->Iterations(400)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ColdRequest)->Args({1, 1})->UseManualTime()->Iterations(400)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WarmRequest)->Arg(1)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv) {
  const char *rep = "/iterations:400/repeats:5/manual_time";
  auto cold = [&](int set, int forget) {
    return "BM_ColdRequest/" + std::to_string(set) + "/" + std::to_string(forget) + rep;
  };
  auto warm = [](int set) { return "BM_WarmRequest/" + std::to_string(set) + "/repeats:5/manual_time"; };
  return tavo_bench::run_with_ratios(argc, argv,
                                     {{cold(0, 0), cold(0, 1)},
                                      {cold(1, 0), cold(1, 1)},
                                      {cold(0, 0), warm(0)},
                                      {cold(1, 0), warm(1)}});
}
