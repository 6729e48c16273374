// tavo_soak: many processes loading, checking and releasing the example
// rule set while its files are being replaced.
//
//   tavo_soak --rulec TAVO_RULEC --source RULES.json --exclusions LIST
//             [--max-rss-growth KIB] [--pause-us N] [PROCESSES [CHECKS [ROUNDS]]]
//
// Runs only inside the private mount namespace of scripts/private-run (it
// installs the rule set in the fixed directories). Defaults: 16 processes,
// 100000 checks, 10 rounds, a growth limit of 1024 KiB, 2000 us between
// the writer's rewrites.
//
// 1. tavo-rulec builds RULES.json into a staging directory, which is
//    installed in the fixed directory; LIST is compiled into the fixed
//    compiled exclusion pattern file.
// 2. The check list is made (fixed seed, CHECKS checks).
// 3. A reference process loads the rules dump (restored) and the pattern
//    database in turn and records the verdict of every check for each.
// 4. The writer starts (writer.cpp), then PROCESSES workers. In each round
//    a worker loads the rules dump (mapped in one round, restored in the
//    next; workers start on alternate forms), runs every check, compares
//    each verdict with the reference, releases; then the same with the
//    pattern database; then records its resident set size.
// 5. When the workers are done the writer stops; the report gives the
//    verdicts compared, the mismatches, the loads per form, the writer's
//    rewrites, and each worker's RSS after its first and last round, its
//    largest growth over the first, and the growth of its C heap in use
//    (mallinfo2) from the first round to the last.
// Exit status 0 when every worker finished, no verdict differed, no load
// failed, the writer rewrote at least once without failing, no worker's
// RSS grew by more than the limit and no heap by more than 64 KiB; else 1
// (2: usage).
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "exclusion/paths.h"
#include "ruledb/paths.h"
#include "soak/soak.h"
#include "tavo.h"

namespace {

namespace fs = std::filesystem;
using soak::Form;
using soak::Verdict;

constexpr int kMaxRounds = 64;
constexpr int kMaxProcesses = 256;
// Bytes the C heap may hold in use after the last round beyond after the
// first: what the allocator's per-thread caches keep (they count as in
// use). Any loaded file kept by mistake is larger.
constexpr long kMaxHeapGrowth = 64 * 1024;

struct Options {
  std::string rulec, source, exclusions;
  long max_rss_growth_kib = 1024;
  unsigned pause_us = 2000;
  int processes = 16;
  long checks = 100000;
  int rounds = 10;
};

// What a worker reports through the shared mapping.
struct WorkerReport {
  long verdicts;
  long mismatches;
  long loads[3];  // by Form
  long fallbacks; // asked for a mapped load, got a restore
  long failures;  // loads that failed
  soak::Memory memory[kMaxRounds];  // after each round's release
  int rounds_done;
  char first_mismatch[160];
};

struct Shared {
  std::atomic<int> stop;
  long writer_rewrites;
  WorkerReport workers[kMaxProcesses];
  // Followed by the reference verdicts: the rules dump's, then the pattern
  // database's, checks each.
};

int usage() {
  fputs("usage: tavo_soak --rulec TAVO_RULEC --source RULES.json --exclusions LIST\n"
        "                 [--max-rss-growth KIB] [--pause-us N] [PROCESSES [CHECKS [ROUNDS]]]\n",
        stderr);
  return 2;
}

bool parse(int argc, char **argv, Options &o) {
  std::vector<long> numbers;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--rulec" && has_value) o.rulec = argv[++i];
    else if (a == "--source" && has_value) o.source = argv[++i];
    else if (a == "--exclusions" && has_value) o.exclusions = argv[++i];
    else if (a == "--max-rss-growth" && has_value) o.max_rss_growth_kib = atol(argv[++i]);
    else if (a == "--pause-us" && has_value) o.pause_us = static_cast<unsigned>(atol(argv[++i]));
    else if (!a.empty() && a[0] != '-') numbers.push_back(atol(a.c_str()));
    else return false;
  }
  if (numbers.size() > 3) return false;
  if (numbers.size() > 0) o.processes = static_cast<int>(numbers[0]);
  if (numbers.size() > 1) o.checks = numbers[1];
  if (numbers.size() > 2) o.rounds = static_cast<int>(numbers[2]);
  return !o.rulec.empty() && !o.source.empty() && !o.exclusions.empty() && o.processes >= 1 &&
         o.processes <= kMaxProcesses && o.checks >= 1 && o.rounds >= 1 && o.rounds <= kMaxRounds;
}

// Runs argv and waits; true when it exited with status 0.
bool run_program(const std::vector<std::string> &args) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The administrator's list as exclcomp combines it: "(L1)|L2|...|Ln".
bool combined_exclusions(const std::string &path, std::string &out) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    out += out.empty() ? "(" + line + ")" : "|" + line;
  }
  return !out.empty();
}

// Builds and installs the example rule set and the exclusion pattern.
bool install(const Options &o, soak::Paths &paths) {
  char tmpl[] = "/tmp/tavo-soak.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  paths.staging = tmpl;
  if (!run_program({o.rulec, "build", o.source, "--out", paths.staging})) {
    fprintf(stderr, "soak: tavo-rulec failed\n");
    return false;
  }
  std::error_code ec;
  fs::copy(paths.staging, tavo::kOptsDir, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
           ec);
  if (ec) {
    fprintf(stderr, "soak: installing the rule set: %s\n", ec.message().c_str());
    return false;
  }
  std::ofstream(tavo::kLockFile).put('\n');
  if (!combined_exclusions(o.exclusions, paths.exclusions)) {
    fprintf(stderr, "soak: cannot read %s\n", o.exclusions.c_str());
    return false;
  }
  tavo_compile_abs_regex(paths.exclusions.c_str(), tavo::kCompiledPatternPath, 0);
  return true;
}

// The reference process: each database loaded once, every check run.
int reference(const soak::CheckList &list, Verdict *dump, Verdict *pattern_db) {
  for (auto [form, out] : {std::pair{Form::kRestored, dump}, std::pair{Form::kPatternDb, pattern_db}}) {
    if (soak::load_form(form) != static_cast<int>(form)) return 1;
    soak::run_checks(list, out);
    soak::release_all();
  }
  return 0;
}

// Records the first mismatch of a worker in words.
void describe(const char *what, size_t i, const Verdict &want, const Verdict &got, WorkerReport &rep) {
  snprintf(rep.first_mismatch, sizeof rep.first_mismatch,
           "%s check %zu: expected status %d action %d rule %u, got status %d action %d rule %u", what, i,
           want.status, want.action, want.rule_id, got.status, got.action, got.rule_id);
}

// One worker: rounds of load, check, compare, release.
int worker(int index, const Options &o, const soak::CheckList &list, const Verdict *reference_verdicts,
           WorkerReport &rep) {
  const size_t n = list.checks.size();
  std::vector<Verdict> got(n);
  for (int round = 0; round < o.rounds; ++round) {
    const Form dump_form = (round + index) % 2 == 0 ? Form::kMapped : Form::kRestored;
    for (Form form : {dump_form, Form::kPatternDb}) {
      int loaded = soak::load_form(form);
      if (loaded < 0) {
        ++rep.failures;
        continue;
      }
      ++rep.loads[loaded];
      if (form == Form::kMapped && loaded != static_cast<int>(Form::kMapped)) ++rep.fallbacks;
      soak::run_checks(list, got.data());
      soak::release_all();
      const Verdict *want = reference_verdicts + n * soak::database_of(form);
      for (size_t i = 0; i < n; ++i) {
        if (soak::same_verdict(want[i], got[i])) continue;
        if (rep.mismatches++ == 0) describe(form == Form::kPatternDb ? "pattern database" : "rules dump", i,
                                            want[i], got[i], rep);
      }
      rep.verdicts += static_cast<long>(n);
    }
    rep.memory[round] = soak::memory_now();
    rep.rounds_done = round + 1;
  }
  return 0;
}

// The number of verdicts among n that hold a verdict with the given action.
long count_verdicts(const Verdict *v, size_t n, int action) {
  return std::count_if(v, v + n, [&](const Verdict &x) { return x.status == TAVO_STATUS_VERDICT && x.action == action; });
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!parse(argc, argv, o)) return usage();
  const char *ns = getenv("TAVO_PRIVATE_NS");
  if (ns == nullptr || strcmp(ns, "1") != 0) {
    fprintf(stderr, "refusing to run: start tavo_soak through scripts/private-run\n");
    return 2;
  }
  soak::Paths paths;
  if (!install(o, paths)) return 1;
  const soak::CheckList list = soak::make_check_list(static_cast<size_t>(o.checks));
  const size_t n = list.checks.size();

  const size_t bytes = sizeof(Shared) + 2 * n * sizeof(Verdict);
  void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    perror("soak: mmap");
    return 1;
  }
  Shared *shared = new (map) Shared();
  Verdict *ref = reinterpret_cast<Verdict *>(static_cast<char *>(map) + sizeof(Shared));

  // Children leave with exit, so that a leak checker linked in sees each
  // of them end; nothing is buffered for them to print twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) exit(reference(list, ref, ref + n));
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "soak: the reference process failed\n");
    return 1;
  }

  pid_t writer = fork();
  if (writer == 0) {
    long rewrites = soak::run_writer(paths, &shared->stop, o.pause_us);
    shared->writer_rewrites = rewrites;
    exit(rewrites < 0 ? 1 : 0);
  }
  std::vector<pid_t> workers;
  for (int w = 0; w < o.processes; ++w) {
    pid_t p = fork();
    if (p == 0) exit(worker(w, o, list, ref, shared->workers[w]));
    if (p > 0) workers.push_back(p);
  }
  int failed_processes = o.processes - static_cast<int>(workers.size());
  for (pid_t p : workers) {
    if (waitpid(p, &status, 0) != p || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed_processes;
  }
  shared->stop.store(1);
  bool writer_ok = writer > 0 && waitpid(writer, &status, 0) == writer && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0 && shared->writer_rewrites > 0;

  long verdicts = 0, mismatches = 0, failures = 0, fallbacks = 0, loads[3] = {0, 0, 0};
  long worst_growth = 0, worst_heap_growth = 0;
  printf("soak: %d processes x %zu checks x %d rounds, each against the rules dump and the pattern database\n",
         o.processes, n, o.rounds);
  printf("check list: %zu requests, %zu calls (%zu from malicious templates)\n",
         static_cast<size_t>(std::count_if(list.checks.begin(), list.checks.end(),
                                           [](const soak::Check &c) { return c.request_start; })),
         n - static_cast<size_t>(std::count_if(list.checks.begin(), list.checks.end(),
                                               [](const soak::Check &c) { return c.request_start; })),
         list.malicious_calls);
  printf("reference verdicts: rules dump %ld rule, %ld internal, %ld log-only; "
         "pattern database %ld rule, %ld internal, %ld log-only\n",
         count_verdicts(ref, n, TAVO_ACTION_BLOCK), count_verdicts(ref, n, TAVO_ACTION_INTERNAL),
         count_verdicts(ref, n, TAVO_ACTION_LOG_ONLY), count_verdicts(ref + n, n, TAVO_ACTION_BLOCK),
         count_verdicts(ref + n, n, TAVO_ACTION_INTERNAL), count_verdicts(ref + n, n, TAVO_ACTION_LOG_ONLY));
  printf("worker  rounds  RSS first (KiB)  RSS last (KiB)  max growth (KiB)  heap growth (B)\n");
  for (int w = 0; w < o.processes; ++w) {
    const WorkerReport &r = shared->workers[w];
    verdicts += r.verdicts;
    mismatches += r.mismatches;
    failures += r.failures;
    fallbacks += r.fallbacks;
    for (int f = 0; f < 3; ++f) loads[f] += r.loads[f];
    long growth = 0;
    for (int i = 1; i < r.rounds_done; ++i) growth = std::max(growth, r.memory[i].rss_kib - r.memory[0].rss_kib);
    worst_growth = std::max(worst_growth, growth);
    const soak::Memory &first = r.memory[0];
    const soak::Memory &last = r.memory[r.rounds_done > 0 ? r.rounds_done - 1 : 0];
    worst_heap_growth = std::max(worst_heap_growth, last.heap_bytes - first.heap_bytes);
    printf("%6d  %6d  %15ld  %14ld  %16ld  %15ld\n", w, r.rounds_done, first.rss_kib, last.rss_kib, growth,
           last.heap_bytes - first.heap_bytes);
    if (r.mismatches > 0) printf("        first mismatch: %s\n", r.first_mismatch);
  }
  printf("loads: %ld mapped, %ld restored, %ld pattern database; %ld mapped loads fell back to a restore; "
         "%ld failed\n",
         loads[0], loads[1], loads[2], fallbacks, failures);
  printf("writer: %ld rewrites of .rules, .rulesdump and the compiled exclusion pattern%s\n",
         shared->writer_rewrites, writer_ok ? "" : " (FAILED)");
  printf("verdicts compared: %ld, mismatches: %ld\n", verdicts, mismatches);
  printf("RSS: largest growth over the first round %ld KiB (limit %ld KiB); "
         "heap in use: largest growth %ld bytes (limit %ld)\n",
         worst_growth, o.max_rss_growth_kib, worst_heap_growth, kMaxHeapGrowth);
  bool ok = failed_processes == 0 && mismatches == 0 && failures == 0 && writer_ok &&
            worst_growth <= o.max_rss_growth_kib && worst_heap_growth <= kMaxHeapGrowth &&
            verdicts == 2L * o.processes * o.rounds * static_cast<long>(n);
  printf("soak: %s\n", ok ? "PASS" : "FAIL");
  std::error_code ec;
  fs::remove_all(paths.staging, ec);
  munmap(map, bytes);
  return ok ? 0 : 1;
}
