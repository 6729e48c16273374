// Cost of a danger-mark test against its parts, in one run:
//   BM_ResolveAndHash     the lexical resolution and the SHA-256 of the path,
//                         which every test makes: the baseline
//   BM_MarkInMemory/...   tavo_check_if_file_marked_as_danger with the
//                         directory's names held in memory, for a path that
//                         is not marked (a readlink for the link rule) and one
//                         that is (no system call), and with an empty
//                         directory (nothing at all)
//   BM_MarkAskingDirectory  the same unmarked test through a descriptor the
//                         names are not held for: a fstatat and a readlink per
//                         test, as every test made before names were held
// The directory holds 1000 marks of other files.

#include "tavo.h"

#include "bench/ratio_report.h"
#include "engine/file_marks.h"
#include "util/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A scripts folder with a marked and an unmarked file, and the malware
// directory with the marked file's mark and 1000 others.
struct Tree {
  Tree() {
    char tmpl[] = "/tmp/tavo-marks-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    root = tmpl;
    www = root + "/www";
    marks = root + "/marks";
    empty = root + "/empty";
    if (mkdir(www.c_str(), 0700) != 0 || mkdir(marks.c_str(), 0700) != 0 ||
        mkdir(empty.c_str(), 0700) != 0) {
      abort();
    }
    touch(www + "/shell.php");
    touch(www + "/page.php");
    mark(www + "/shell.php");
    for (int i = 0; i < 1000; ++i) mark(www + "/other" + std::to_string(i) + ".php");
    base = www + "/index.php";
  }
  ~Tree() {
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
  }
  static void touch(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) abort();
    close(fd);
  }
  void mark(const std::string &path) const {
    char name[tavo::kPathHashLen];
    tavo_make_sha256_ex(path.data(), path.size(), name);
    touch(marks + "/" + std::string(name, tavo::kPathHashLen));
  }
  std::string root, www, marks, empty, base;
};

const Tree &tree() {
  static Tree t;
  return t;
}

void BM_ResolveAndHash(benchmark::State &state) {
  const std::string dir = tree().www;
  char resolved[tavo::kPathMax];
  char name[tavo::kPathHashLen];
  for (auto _ : state) {
    tavo_realpath_local("page.php", dir.c_str(), resolved, sizeof resolved);
    tavo_make_sha256_ex(resolved, strlen(resolved), name);
    benchmark::DoNotOptimize(name);
  }
}
BENCHMARK(BM_ResolveAndHash);

void mark_test(benchmark::State &state, const std::string &directory, const char *path, int fd_kind,
               int expected) {
  tavo_set_malware_directory_config(directory.c_str());
  int fd = tavo::malware_directory_fd();
  if (fd_kind == 1) fd = dup(fd);  // names are held for the setting's descriptor only
  const std::string base = tree().base;
  for (auto _ : state) {
    int marked = tavo_check_if_file_marked_as_danger(path, base.c_str(), fd);
    if (marked != expected) {
      state.SkipWithError("wrong answer");
      break;
    }
    benchmark::DoNotOptimize(marked);
  }
  if (fd_kind == 1) close(fd);
  tavo_set_malware_directory_config(nullptr);
}

void BM_MarkInMemory_Unmarked(benchmark::State &s) { mark_test(s, tree().marks, "page.php", 0, 0); }
void BM_MarkInMemory_Marked(benchmark::State &s) { mark_test(s, tree().marks, "shell.php", 0, 1); }
void BM_MarkInMemory_EmptyDirectory(benchmark::State &s) { mark_test(s, tree().empty, "page.php", 0, 0); }
void BM_MarkAskingDirectory_Unmarked(benchmark::State &s) { mark_test(s, tree().marks, "page.php", 1, 0); }
BENCHMARK(BM_MarkInMemory_Unmarked);
BENCHMARK(BM_MarkInMemory_Marked);
BENCHMARK(BM_MarkInMemory_EmptyDirectory);
BENCHMARK(BM_MarkAskingDirectory_Unmarked);

}  // namespace

int main(int argc, char **argv) {
  return tavo_bench::run_with_ratios(argc, argv,
                                     {{"BM_MarkInMemory_Unmarked", "BM_ResolveAndHash"},
                                      {"BM_MarkInMemory_Marked", "BM_ResolveAndHash"},
                                      {"BM_MarkInMemory_EmptyDirectory", "BM_ResolveAndHash"},
                                      {"BM_MarkAskingDirectory_Unmarked", "BM_ResolveAndHash"},
                                      {"BM_MarkInMemory_Unmarked", "BM_MarkAskingDirectory_Unmarked"}});
}
