// Canonical paths of parameter values, as the exclusion check, the file
// prechecks and the target tests make them once per value of every hooked
// call, against the system library's realpath over the same paths (the
// baseline), in one run:
//   BM_Realpath/...       realpath(3)
//   BM_CanonicalPath/...  tavo::canonical_path
// for a file five directories deep (/tmp/tavo-real-path-bench-X/www/site/
// app/lib/page.php), a missing file in that directory, a value that is no
// path at all (as most values are: it names a missing file in the script's
// directory) and a file reached through a link to a directory.

#include "util/real_path.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "bench/ratio_report.h"

namespace {

struct Tree {
  Tree() {
    char tmpl[] = "/tmp/tavo-real-path-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    root = tmpl;
    std::string dir = root;
    for (const char *part : {"/www", "/site", "/app", "/lib"}) {
      dir += part;
      if (mkdir(dir.c_str(), 0755) != 0) abort();
    }
    file = dir + "/page.php";
    FILE *f = fopen(file.c_str(), "w");
    if (f == nullptr) abort();
    fclose(f);
    missing = dir + "/missing.php";
    value = dir + "/1 OR 1=1";
    if (symlink((root + "/www/site").c_str(), (root + "/www/current").c_str()) != 0) abort();
    linked = root + "/www/current/app/lib/page.php";
  }
  ~Tree() {
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
  const std::string &path(int which) const {
    switch (which) {
      case 0: return file;
      case 1: return missing;
      case 2: return value;
      default: return linked;
    }
  }
  std::string root, file, missing, value, linked;
};

const Tree &tree() {
  static Tree t;
  return t;
}

void BM_Realpath(benchmark::State &state) {
  const std::string &path = tree().path(static_cast<int>(state.range(0)));
  char out[PATH_MAX];
  for (auto _ : state) benchmark::DoNotOptimize(realpath(path.c_str(), out));
}

void BM_CanonicalPath(benchmark::State &state) {
  const std::string &path = tree().path(static_cast<int>(state.range(0)));
  char out[tavo::kPathMax];
  for (auto _ : state) benchmark::DoNotOptimize(tavo::canonical_path(path.c_str(), out));
}

// 0 existing file, 1 missing file, 2 a value that is no path, 3 through a link.
BENCHMARK(BM_Realpath)->DenseRange(0, 3);
BENCHMARK(BM_CanonicalPath)->DenseRange(0, 3);

}  // namespace

int main(int argc, char **argv) {
  return tavo_bench::run_with_ratios(argc, argv,
                                     {{"BM_CanonicalPath/0", "BM_Realpath/0"},
                                      {"BM_CanonicalPath/1", "BM_Realpath/1"},
                                      {"BM_CanonicalPath/2", "BM_Realpath/2"},
                                      {"BM_CanonicalPath/3", "BM_Realpath/3"}});
}
