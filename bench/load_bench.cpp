// Load benchmark: the example rule set scaled to about 10 000 rules, built
// with the rule compiler into both forms and installed in the fixed paths.
// Reports tavo_make_global_copy time from the prepared dump, the dump file
// and the pattern database, and the resident memory each form adds per
// process, shared and private, with two processes holding it at once.
//
// Run it inside the private mount namespace:
//   scripts/private-run build/bench/load_bench build/tools/tavo-rulec examples/rules/rules.json

#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ruledb/global_copy.h"
#include "bench/process_support.h"
#include "ruledb/paths.h"
#include "shared-storage/mapped_release.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int kTargetRules = 10000;
const std::string kStage = "/tmp/tavo-load-bench";

// Copies of the base rules with fresh ids until each form holds about
// kTargetRules rules.
json scaled(json source) {
  json &functions = source["pattern_database"]["functions"];
  size_t pattern_rules = 0;
  for (const auto &f : functions) pattern_rules += f["rules"].size();
  uint32_t next_id = 20000;
  for (size_t copy = 0; pattern_rules < kTargetRules; ++copy) {
    for (auto &f : functions) {
      json extra = json::array();
      for (const auto &r : f["rules"]) {
        if (r["id"].get<uint32_t>() >= 20000) continue;
        json c = r;
        c["id"] = next_id++;
        extra.push_back(c);
      }
      for (auto &c : extra) f["rules"].push_back(c);
      pattern_rules += extra.size();
    }
  }
  json &rules = source["rules_dump"]["rules"];
  json &groups = source["rules_dump"]["groups"];
  size_t base = rules.size();
  uint64_t dump_id = 40000;
  while (rules.size() < kTargetRules) {
    json c = rules[rules.size() % base];
    c["id"] = dump_id++;
    rules.push_back(c);
    groups[rules.size() % groups.size()]["rules"].push_back(c["id"]);
  }
  return source;
}

using bench::now_us;
using bench::sh;

// Median time of a load, in microseconds, over rounds loads and frees.
double median_load_us(int rounds, int expected_version) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    double start = now_us();
    int rc = tavo_make_global_copy(nullptr);
    times.push_back(now_us() - start);
    if (rc != TAVO_LOAD_OK || tavo_get_database_version() != expected_version) {
      fprintf(stderr, "load failed: %d\n", rc);
      exit(1);
    }
    tavo_free_global_copy();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct memory {
  long rss_kb = 0;
  long pss_kb = 0;
  long private_kb = 0;
};

memory read_rollup(pid_t pid) {
  memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value;
  std::string unit;
  while (in >> key) {
    if (key == "Rss:" && in >> value >> unit) m.rss_kb = value;
    else if (key == "Pss:" && in >> value >> unit) m.pss_kb = value;
    else if ((key == "Private_Clean:" || key == "Private_Dirty:") && in >> value >> unit)
      m.private_kb += value;
  }
  return m;
}

// Two child processes load the database and touch every rule, then hold it
// while the parent reads their memory figures. Returns the added figures of
// the first child (after minus before).
memory two_process_memory() {
  int to_parent[2], to_child[2];
  if (pipe(to_parent) != 0 || pipe(to_child) != 0) exit(1);
  pid_t children[2];
  memory before[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = fork();
    if (children[k] == 0) {
      char c = 'b';
      if (write(to_parent[1], &c, 1) != 1) _exit(1);  // "before" point
      if (read(to_child[0], &c, 1) != 1) _exit(1);
      if (tavo_make_global_copy(nullptr) != TAVO_LOAD_OK) _exit(1);
      uint64_t sum = 0;  // touch the rules as checks would
      if (tavo::g_copy.loaded != nullptr) {
        for (rule_record *r = tavo::g_copy.loaded->all_rules; r != nullptr; r = r->next) sum += r->id;
      }
      asm volatile("" : : "r"(sum));
      c = 'l';
      if (write(to_parent[1], &c, 1) != 1) _exit(1);
      if (read(to_child[0], &c, 1) != 1) _exit(1);
      tavo_free_global_copy();
      _exit(0);
    }
  }
  char c;
  for (int k = 0; k < 2; ++k) {
    if (read(to_parent[0], &c, 1) != 1) exit(1);
  }
  for (int k = 0; k < 2; ++k) before[k] = read_rollup(children[k]);
  for (int k = 0; k < 2; ++k) {
    if (write(to_child[1], "g", 1) != 1) exit(1);
  }
  for (int k = 0; k < 2; ++k) {
    if (read(to_parent[0], &c, 1) != 1) exit(1);
  }
  memory after = read_rollup(children[0]);
  for (int k = 0; k < 2; ++k) {
    if (write(to_child[1], "q", 1) != 1) exit(1);
  }
  for (pid_t child : children) waitpid(child, nullptr, 0);
  close(to_parent[0]);
  close(to_parent[1]);
  close(to_child[0]);
  close(to_child[1]);
  return {after.rss_kb - before[0].rss_kb, after.pss_kb - before[0].pss_kb,
          after.private_kb - before[0].private_kb};
}

void report(const char *form, double us, const memory &m) {
  printf("%-22s load %9.1f us   added per process: RSS %7ld KiB, PSS %7ld KiB, private %7ld KiB\n",
         form, us, m.rss_kb, m.pss_kb, m.private_kb);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || getenv("TAVO_PRIVATE_NS") == nullptr) {
    fprintf(stderr, "usage (inside scripts/private-run): load_bench TAVO_RULEC RULES.json\n");
    return 2;
  }
  std::ifstream in(argv[2]);
  json source = scaled(json::parse(in));
  size_t pattern_rules = 0;
  for (const auto &f : source["pattern_database"]["functions"]) pattern_rules += f["rules"].size();
  sh("rm -rf " + kStage + " && mkdir -p " + kStage);
  std::ofstream(kStage + "/scaled.json") << source.dump();
  sh(std::string(argv[1]) + " build " + kStage + "/scaled.json --out " + kStage + "/out >/dev/null");
  const std::string opts = tavo::kOptsDir;
  sh("cp -a " + kStage + "/out/. " + opts + "/ && touch " + tavo::kLockFile);
  struct stat st;
  stat((opts + "/.rules").c_str(), &st);
  long dump_kb = st.st_size / 1024;
  stat((opts + "/.rules.v2").c_str(), &st);
  long pd_kb = st.st_size / 1024;
  printf("rule set: %zu pattern rules (.rules.v2 %ld KiB), %zu rules-dump rules (.rules %ld KiB); %ld cores\n",
         pattern_rules, pd_kb, source["rules_dump"]["rules"].size(), dump_kb, sysconf(_SC_NPROCESSORS_ONLN));

  const int rounds = 21;
  double pd_us = median_load_us(rounds, 1);
  report("pattern database", pd_us, two_process_memory());

  sh("rm -f " + opts + "/.rules.v2");
  // Prepared here, so the address it records is free in these processes.
  unlink(tavo::kPlainPreparedDump);
  if (brp_create_mmap_dump(tavo::kPlainRulesDump, tavo::kPlainPreparedDump) != 0) return 1;
  double mapped_us = median_load_us(rounds, 0);
  if (tavo::g_copy.release != nullptr && tavo_make_global_copy(nullptr) == TAVO_LOAD_OK) {
    bool mapped = tavo::g_copy.release == &mmapdumpfile_free;
    tavo_free_global_copy();
    if (!mapped) fprintf(stderr, "warning: the prepared dump was not mapped\n");
  }
  report("prepared dump (mapped)", mapped_us, two_process_memory());

  unlink(tavo::kPlainPreparedDump);
  double restored_us = median_load_us(rounds, 0);
  report("dump file (restored)", restored_us, two_process_memory());
  return 0;
}
