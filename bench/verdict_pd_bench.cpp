// Cost of a pattern database check per hooked call, against the raw work it
// cannot avoid, measured in one run:
//   BM_RecordCall     the per-call set-up both loops below share: recording
//                     the call's parameter values in the slots
//   BM_PdCheck        set-up + tavo_pd_database_check (counters off / on)
//   BM_HsScanDirect   set-up + the same hs_scan calls on the same databases
//                     and inputs (exclusion and domain scans included),
//                     with callbacks that only set a bit or stop the scan
// Ratios (printed at the end, of the medians): PdCheck / HsScanDirect; the
// counters' added cost: PdCheck(counters on) / PdCheck(off). Without the
// shared set-up: (PdCheck - RecordCall) / (HsScanDirect - RecordCall).
// The direct loop leaves out work the check cannot avoid either: the
// anchored PCRE confirmations of matches, the host names taken from the
// parameters (computed once, before the loop) and the normalisation of
// absolute paths for the exclusion scan. For a ratio free of timing noise,
// count instructions (the iterations of both loops are in the output):
//   valgrind --tool=callgrind --toggle-collect='*BM_PdCheck*'
//       --toggle-collect='*BM_HsScanDirect*' verdict_pd_bench
//       --benchmark_filter='RecordCall|HsScanDirect|PdCheck/0'
//
// The rule set is the example's kind scaled up, generated from a fixed seed
// when the program starts: 50 hooked functions of 40 rules each (2000
// rules) over a pool of 300 conditions (value, parameter, first and second
// parameter and script scans, one in four confirmed by an anchored
// pattern), suppressions, exclusion patterns and blacklisted domains. It is
// built with the rule compiler's library into a temporary file and mapped
// through tavo_pd_database_init. Calls: 4096, 1 to 5 parameters of 16 to
// 512 bytes, a checked value of 16 to 512 bytes, 90% benign text; the other
// 10% carry the sample text of one of their function's conditions.
// File-system tests (danger marks, the administrator's exclusion list) are
// off: no malware directory, no exclusion list loaded.

#include <benchmark/benchmark.h>

#include "bench/ratio_report.h"
#include <hs/hs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "context/param_slots.h"
#include "engine/heuristics.h"
#include "ruledb/offsets.h"
#include "ruledb/pattern_db.h"
#include "tavo.h"
#include "tools/rulec/json_reader.h"
#include "tools/rulec/pattern_db_file.h"
#include "tools/rulec/source.h"

namespace {

using rulec::json;

constexpr int kFunctions = 50;
constexpr int kRulesPerFunction = 40;
constexpr int kConditionPool = 300;
constexpr int kConditionsPerFunction = 12;
constexpr int kCalls = 4096;
constexpr char kScript[] = "/var/www/site/index.php";

struct condition {
  std::string name, on, regex, sample;
  std::string confirm;  // anchored PCRE confirmation, or empty
};

// Condition k of the pool: one of six shapes, numbered so that the pool's
// patterns differ; the sample text matches it.
condition make_condition(int k) {
  const std::string n = std::to_string(k);
  static const char *const kTargets[] = {"value", "value", "value", "param", "first_param", "second_param"};
  condition c;
  c.name = "c" + n;
  c.on = kTargets[k % 6];
  switch (k % 6) {
    case 0: c.regex = "cmd" + n + "\\s*[;&|]"; c.sample = "cmd" + n + ";"; break;
    case 1: c.regex = "/dev/(tcp|udp)/10\\.0\\." + n + "\\."; c.sample = "/dev/tcp/10.0." + n + ".1"; break;
    case 2: c.regex = "(base64_decode|gzinflate)\\s*\\(\\s*\\$_X" + n; c.sample = "gzinflate($_X" + n; break;
    case 3: c.regex = "<\\?php\\s+eval\\(\\$v" + n; c.sample = "<?php eval($v" + n; break;
    case 4: c.regex = "\\.(php[3-8]?|phtml)\\.k" + n + "$"; c.sample = "/x/a.php.k" + n; break;
    default: c.regex = "^[wax]" + n + "b?$"; c.sample = "w" + n; break;
  }
  if (k % 4 == 1 && c.on == "value") {
    // Confirmed: Hyperscan finds the candidate, an anchored PCRE pattern
    // (leading ".*") confirms it from the first byte.
    c.regex = "(wget|curl)\\s+https?://h" + n + "\\b";
    c.confirm = ".*(wget|curl)\\s+https?://h" + n + "\\b";
    c.sample = "wget http://h" + n + "/x.sh";
  }
  return c;
}

struct workload {
  std::vector<condition> pool;
  std::vector<std::vector<int>> function_conditions;  // per function
  std::vector<std::string> function_names;
  std::string db_path;
  struct call {
    int function;
    std::vector<std::string> params;
    std::string value;
  };
  std::vector<call> calls;
  std::vector<const function_entry *> entries;  // per function, in the mapping

  // The scans match_rules makes for a call, for the direct baseline.
  struct scan {
    const hs_database_t *db;
    int source;  // -1 value, -2 script, -3 domain of param i, >= 0 param i
    int param;
    int stop_kind;  // 0: plain (never stops), 1: stops its loop (params, exclusion, domain)
    int loop;       // scans of one loop share a loop number; -1: no loop
  };
  std::vector<std::vector<scan>> scans;  // per call
  std::vector<std::vector<std::string>> domains;  // per call, per param: host name

  workload() { build(); }
  ~workload() {
    tavo_pd_database_deinit();
    unlink(db_path.c_str());
  }

  void build() {
    std::mt19937 rng(20261220);
    for (int k = 0; k < kConditionPool; ++k) pool.push_back(make_condition(k));
    json conds = json::array();
    for (const condition &c : pool) {
      json j = {{"name", c.name}, {"on", c.on}, {"regex", c.regex}};
      if (!c.confirm.empty()) j["confirm"] = c.confirm;
      conds.push_back(j);
    }
    static const char *const kNames[] = {"exec", "system", "shell_exec", "passthru", "popen", "proc_open",
                                         "fopen", "file_put_contents", "move_uploaded_file", "include",
                                         "require", "mail", "fsockopen", "eval"};
    json functions = json::array();
    std::uniform_int_distribution<int> pick(0, kConditionPool - 1);
    for (int f = 0; f < kFunctions; ++f) {
      std::string name = f < 14 ? kNames[f] : "hooked_" + std::to_string(f);
      function_names.push_back(name);
      std::vector<int> own;
      while (static_cast<int>(own.size()) < kConditionsPerFunction) {
        int k = pick(rng);
        bool dup = false;
        for (int o : own) dup |= o == k;
        if (!dup) own.push_back(k);
      }
      function_conditions.push_back(own);
      json rules = json::array();
      std::uniform_int_distribution<int> which(0, kConditionsPerFunction - 1);
      for (int r = 0; r < kRulesPerFunction; ++r) {
        json when = json::array();
        when.push_back(pool[own[which(rng)]].name);
        if (r % 3 == 1) when.push_back(pool[own[which(rng)]].name);
        if (r % 5 == 2) when.push_back("no_param_excluded");
        if (f % 10 == 3 && r == 0) when = json::array({"blacklisted_domain"});
        rules.push_back({{"id", 10000 + f * 100 + r}, {"level", r % 3}, {"group", r % 7 == 6 ? 2 : 1},
                         {"info", "rule " + std::to_string(r) + " of " + name}, {"when", when}});
      }
      json fn = {{"name", name}, {"letter", std::string(1, static_cast<char>('a' + f % 26))},
                 {"rules", rules}};
      if (f % 4 == 0)
        fn["suppressions"] = json::array({{{"clear", pool[own[0]].name}, {"when", {"param_excluded"}}}});
      functions.push_back(fn);
    }
    json source = {{"pattern_database",
                    {{"signature", 1},
                     {"initial_bits", {"script_rules_may_decide", "no_param_excluded", "script_not_excluded",
                                       "fopen_not_read_only"}},
                     {"conditions", conds},
                     {"exclusions", {"^/var/www/[^/]+/cache/", "^/usr/share/php/"}},
                     {"blacklisted_domains", {"^(evil|malware)\\.example$", "\\.badhost\\.test$"}},
                     {"groups", {{{"id", 1}, {"global", true}}, {{"id", 2}}}},
                     {"functions", functions}}}};
    rulec::RuleSet rs = rulec::read_rule_set(source);
    std::vector<unsigned char> image = rulec::write_pattern_db(*rs.pattern_database);

    char tmpl[] = "/tmp/tavo-pd-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) abort();
    close(fd);
    db_path = tmpl;
    static std::string absent;
    absent = db_path + ".absent";
    tavo_pd_set_v2_database_paths(db_path.c_str(), absent.c_str());
    if (tavo_pd_database_init() != 1 || tavo::g_pd.scratch == nullptr) abort();
    tavo_set_database_version(1);
    tavo_set_cur_php_fname(kScript, nullptr, 1);

    pd_view v = tavo::pattern_db_view();
    for (const std::string &name : function_names) {
      const function_entry *found = nullptr;
      for (uint64_t i = 0; found == nullptr; ++i) {
        uint64_t off = pd_offset_at(v, kPdFunctionsArray, i);
        if (!pd_valid_offset(off)) abort();
        const function_entry *e = pd_function(v, off);
        if (strcmp(pd_string(v, e->name), name.c_str()) == 0) found = e;
      }
      entries.push_back(found);
    }
    make_calls(rng);
  }

  static std::string benign(std::mt19937 &rng, int length) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789 /._-=ABCDEFGHIJ";
    std::uniform_int_distribution<int> ch(0, sizeof kAlphabet - 2);
    std::string s(length, ' ');
    for (char &c : s) c = kAlphabet[ch(rng)];
    return s;
  }

  void make_calls(std::mt19937 &rng) {
    std::uniform_int_distribution<int> fn(0, kFunctions - 1), nparams(1, 5), len(16, 512), pct(0, 99);
    const pd_view v = tavo::pattern_db_view();
    const pattern_db_header *h = pd_header(v);
    for (int i = 0; i < kCalls; ++i) {
      call c;
      c.function = fn(rng);
      int n = nparams(rng);
      for (int p = 0; p < n; ++p) c.params.push_back(benign(rng, len(rng)));
      c.value = benign(rng, len(rng));
      if (pct(rng) < 10) {
        const condition &k = pool[function_conditions[c.function][std::uniform_int_distribution<int>(
            0, kConditionsPerFunction - 1)(rng)]];
        if (k.on == "value") c.value.replace(0, k.sample.size(), k.sample);
        else if (k.on == "first_param" || k.on == "second_param") {
          int at = k.on == "first_param" ? 0 : 1;
          if (static_cast<int>(c.params.size()) <= at) c.params.resize(at + 1, benign(rng, 16));
          c.params[at] = k.on == "first_param" ? c.params[at] + k.sample : k.sample;
        } else {
          c.params.back().replace(0, k.sample.size(), k.sample);
        }
      }
      calls.push_back(c);

      // The scans match_rules makes for this call, in its order.
      const function_entry *e = entries[c.function];
      uint64_t flags = e->flags;
      int np = static_cast<int>(c.params.size());
      std::vector<scan> list;
      std::vector<std::string> hosts(np);
      auto db = [&](uint64_t off) { return pd_hs_database(v, off); };
      if ((flags & 0x4) && db(e->data_db)) list.push_back({db(e->data_db), -1, 0, 0, -1});
      if ((flags & 0x8) && db(e->params_db))
        for (int p = 0; p < np; ++p) list.push_back({db(e->params_db), p, p, 0, 1});
      if ((flags & 0x10) && db(e->script_db)) list.push_back({db(e->script_db), -2, 0, 0, -1});
      if ((flags & 0x20) && db(e->first_param_db)) list.push_back({db(e->first_param_db), 0, 0, 0, -1});
      if ((flags & 0x40) && np > 1 && db(e->second_param_db))
        list.push_back({db(e->second_param_db), 1, 1, 0, -1});
      if ((flags & 0x180) && db(h->exclusion_db))
        for (int p = 0; p < np; ++p)
          if (c.params[p].size() > 4) list.push_back({db(h->exclusion_db), p, p, 1, 2});
      if ((flags & 0x200) && db(h->exclusion_db)) list.push_back({db(h->exclusion_db), -2, 0, 0, -1});
      if ((flags & 0x400) && db(h->domain_db)) {
        for (int p = 0; p < np; ++p) {
          if (c.params[p].size() <= 4) continue;
          char host[tavo::kDomainBufferSize] = {};
          tavo_extract_domain_name(c.params[p].c_str(), host);
          hosts[p] = host;
          list.push_back({db(h->domain_db), -3, p, 1, 3});
        }
      }
      scans.push_back(list);
      domains.push_back(hosts);
    }
  }

  // Records call i's parameters in the slots (what the module does before
  // every check).
  void record(const call &c) const {
    tavo_free_func_params_new();
    for (const std::string &p : c.params) tavo_add_func_param_new(p.data(), p.size());
  }
};

workload &load() {
  static workload w;
  return w;
}

// Baseline callbacks: the plain one only sets a bit, the stopping ones
// (exclusion, domain) stop at the first match, as the engine's do.
int set_bit(unsigned id, unsigned long long, unsigned long long, unsigned, void *ctx) {
  static_cast<uint64_t *>(ctx)[(id / 64) % tavo::kPdMaxBitWords] |= uint64_t{1} << (id % 64);
  return 0;
}
int stop(unsigned, unsigned long long, unsigned long long, unsigned, void *) { return -3; }

void BM_RecordCall(benchmark::State &state) {
  workload &w = load();
  size_t i = 0;
  for (auto _ : state) {
    w.record(w.calls[i]);
    benchmark::ClobberMemory();
    i = (i + 1) % w.calls.size();
  }
}

void BM_PdCheck(benchmark::State &state) {
  workload &w = load();
  const bool counters = state.range(0) != 0;
  tavo_counter_saver_set_active(counters ? 1 : 0, counters ? 1 : 0);
  tavo_counter_saver_reset();
  static char value[1024];
  size_t i = 0;
  int64_t verdicts = 0;
  for (auto _ : state) {
    const workload::call &c = w.calls[i];
    w.record(c);
    memcpy(value, c.value.data(), c.value.size());
    check_result r;
    tavo_pd_database_check(&r, w.entries[c.function], value, c.value.size(), 0, 0, 0);
    verdicts += r.status;
    benchmark::DoNotOptimize(r);
    i = (i + 1) % w.calls.size();
  }
  state.counters["verdict_share"] = benchmark::Counter(static_cast<double>(verdicts) /
                                                       static_cast<double>(state.iterations()));
  tavo_counter_saver_set_active(0, 0);
}

void BM_HsScanDirect(benchmark::State &state) {
  workload &w = load();
  static char value[1024];
  size_t i = 0;
  for (auto _ : state) {
    const workload::call &c = w.calls[i];
    w.record(c);
    memcpy(value, c.value.data(), c.value.size());
    uint64_t bits[tavo::kPdMaxBitWords] = {};
    int stopped_loop = -1;
    for (const workload::scan &s : w.scans[i]) {
      if (s.loop >= 0 && s.loop == stopped_loop) continue;
      const char *data;
      size_t length;
      if (s.source == -1) {
        data = value;
        length = c.value.size();
      } else if (s.source == -2) {
        data = kScript;
        length = sizeof kScript - 1;
      } else if (s.source == -3) {
        data = w.domains[i][s.param].c_str();
        length = w.domains[i][s.param].size();
      } else {
        data = tavo::param_text(s.param);
        length = static_cast<size_t>(tavo::param_length(s.param));
      }
      int rc = hs_scan(s.db, data, static_cast<unsigned>(length), 0, tavo::g_pd.scratch,
                       s.stop_kind ? stop : set_bit, bits);
      if (rc != 0 && s.loop >= 0) stopped_loop = s.loop;
    }
    benchmark::DoNotOptimize(bits);
    i = (i + 1) % w.calls.size();
  }
}

BENCHMARK(BM_RecordCall)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_HsScanDirect)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PdCheck)->Arg(0)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PdCheck)->Arg(1)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char **argv) {
  return tavo_bench::run_with_ratios(
      argc, argv,
      {{"BM_PdCheck/0/repeats:9", "BM_HsScanDirect/repeats:9"},
       {"BM_PdCheck/1/repeats:9", "BM_PdCheck/0/repeats:9"}});
}
