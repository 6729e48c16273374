// Cold start: the first checks of a process that has just loaded the rule
// set, against its second ones. Every sample is a fresh process (forked
// before anything is loaded) that loads the rule set and then, as a request
// would, makes the request-start check twice and an fopen check twice,
// timing each. Reports the medians over the samples and the ratios
// first / second, for the pattern database and for the restored rules dump,
// and the page faults each check took (counted outside the timed span), so
// that a slow first check tells faults from cold caches.
//
// With IDLE_US, each sample sleeps that long between the load and its first
// check, as a worker does between its start and its first request: what a
// load can leave warm for the first check (page tables, mapped pages)
// survives that, what the processor holds (caches, translation buffers,
// branch history) does not.
//
// Run it inside the private mount namespace:
//   scripts/private-run build/bench/cold_start_bench build/tools/tavo-rulec
//       examples/rules/rules.json [SAMPLES [IDLE_US]]

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/process_support.h"
#include "ruledb/paths.h"
#include "tavo.h"

namespace {

const std::string kStage = "/tmp/tavo-cold-start-bench";
constexpr char kScript[] = "/srv/tavo-test/site/index.php";
constexpr char kOpened[] = "/srv/tavo-test/site/data/notes.txt";

using bench::now_us;
using bench::sh;

const function_entry *g_fopen = nullptr;

void find_fopen(const char *name, const unsigned char *, int, int, const function_entry *entry) {
  if (g_fopen == nullptr && name != nullptr && strcmp(name, "fopen") == 0) g_fopen = entry;
}

// One hooked fopen(kOpened, "r") check, through whichever form is loaded.
void fopen_check() {
  tavo_set_cur_php_fname(kScript, nullptr, 0);
  tavo_free_func_params_new();
  tavo_add_func_param_new(kOpened, strlen(kOpened));
  tavo_add_func_param_new("r", 1);
  char value[sizeof kOpened];
  memcpy(value, kOpened, sizeof kOpened);
  check_result r;
  if (g_fopen != nullptr) {
    tavo_pd_database_check(&r, g_fopen, value, strlen(value), 0, 0, 0);
  } else {
    tavo_check_chain(nullptr, &r, 0, "fopen", value, strlen(value), 0, 0);
  }
}

void request_start_check() {
  tavo_set_cur_php_fname(kScript, nullptr, 0);
  tavo_free_func_params_new();
  tavo_add_func_param_new(kScript, strlen(kScript));
  check_result r;
  tavo_check_chain_rinit(&r, 0, 0, 0, kScript);
}

enum { kRinit1, kRinit2, kFopen1, kFopen2, kTimes };

// What one sample sends back: the times of the four checks and the page
// faults taken during each.
struct sample_result {
  double us[kTimes];
  double faults[kTimes];
};

double page_faults() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

// Times check as the k-th check; the fault count is read outside the timed
// span, so its system calls are not in the time.
void timed(void (*check)(), int k, sample_result *out) {
  double faults = page_faults();
  double start = now_us();
  check();
  out->us[k] = now_us() - start;
  out->faults[k] = page_faults() - faults;
}

// In a fresh child: load, then (after idle_us) the four timed checks.
// Writes the results to fd.
[[noreturn]] void sample(int fd, int expected_version, int idle_us) {
  if (tavo_make_global_copy(nullptr) != TAVO_LOAD_OK || tavo_get_database_version() != expected_version) {
    _exit(1);
  }
  tavo_func_foreach(find_fopen);
  sample_result r;
  (void)now_us();  // the clock's own first-call faults stay out of the times
  (void)page_faults();
  if (idle_us > 0) usleep(static_cast<useconds_t>(idle_us));
  timed(request_start_check, kRinit1, &r);
  timed(request_start_check, kRinit2, &r);
  timed(fopen_check, kFopen1, &r);
  timed(fopen_check, kFopen2, &r);
  _exit(write(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r) ? 0 : 1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void measure(const char *form, int samples, int expected_version, int idle_us) {
  std::vector<double> times[kTimes], faults[kTimes];
  for (int s = 0; s < samples; ++s) {
    int p[2];
    if (pipe(p) != 0) exit(1);
    pid_t child = fork();
    if (child == 0) {
      close(p[0]);
      sample(p[1], expected_version, idle_us);
    }
    close(p[1]);
    sample_result r;
    bool ok = read(p[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    close(p[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!ok || status != 0) {
      fprintf(stderr, "%s: sample %d failed\n", form, s);
      exit(1);
    }
    for (int k = 0; k < kTimes; ++k) {
      times[k].push_back(r.us[k]);
      faults[k].push_back(r.faults[k]);
    }
  }
  double m[kTimes], f[kTimes];
  for (int k = 0; k < kTimes; ++k) {
    m[k] = median(times[k]);
    f[k] = median(faults[k]);
  }
  printf("%-18s request start: first %8.1f us, second %7.1f us, ratio %5.2f; page faults %.0f, %.0f\n",
         form, m[kRinit1], m[kRinit2], m[kRinit1] / m[kRinit2], f[kRinit1], f[kRinit2]);
  printf("%-18s fopen check:   first %8.1f us, second %7.1f us, ratio %5.2f; page faults %.0f, %.0f\n",
         form, m[kFopen1], m[kFopen2], m[kFopen1] / m[kFopen2], f[kFopen1], f[kFopen2]);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || getenv("TAVO_PRIVATE_NS") == nullptr) {
    fprintf(stderr,
            "usage (inside scripts/private-run): cold_start_bench TAVO_RULEC RULES.json [SAMPLES [IDLE_US]]\n");
    return 2;
  }
  const int samples = argc > 3 ? atoi(argv[3]) : 31;
  const int idle_us = argc > 4 ? atoi(argv[4]) : 0;
  sh("rm -rf " + kStage + " && mkdir -p " + kStage);
  sh(std::string(argv[1]) + " build " + argv[2] + " --out " + kStage + "/out >/dev/null");
  const std::string opts = tavo::kOptsDir;
  sh("cp -a " + kStage + "/out/. " + opts + "/ && touch " + tavo::kLockFile);
  printf("%d fresh processes per form, first check %d us after the load; medians\n", samples, idle_us);
  measure("pattern database", samples, 1, idle_us);
  sh("rm -f " + opts + "/.rules.v2 " + tavo::kPlainPreparedDump);
  measure("rules dump", samples, 0, idle_us);
  sh("rm -rf " + kStage);
  return 0;
}
