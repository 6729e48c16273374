// The soak's writer: what maintains the data files on a server, done as
// fast as the workers can bear. Each rewrite, under an exclusive fcntl lock
// on the lock file (which makes the workers' locked restores wait), copies
// the rule compiler's rules dump file and then its prepared form into
// place, so that the prepared form is never older than the dump file once
// the lock is released; then it compiles the exclusion pattern again, as
// exclcomp would, into the fixed compiled pattern file. Every file is
// written under a temporary name and renamed over the old one, so a reader
// sees either the old or the new file, never part of one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "exclusion/paths.h"
#include "ruledb/paths.h"
#include "soak/soak.h"
#include "tavo.h"

namespace soak {

namespace {

bool read_all(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), {});
  return static_cast<bool>(in) || in.eof();
}

// Writes bytes to a temporary name beside path and renames it over path.
bool replace_file(const char *path, const std::string &bytes) {
  std::string tmp = std::string(path) + ".soak-new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// One rewrite of both rules dump files under the exclusive lock.
bool rewrite_rules_dump(const std::string &dump, const std::string &prepared) {
  int fd = open(tavo::kLockFile, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int rc;
  while ((rc = fcntl(fd, F_SETLKW, &lock)) != 0 && errno == EINTR) {
  }
  bool ok = rc == 0 && replace_file(tavo::kPlainRulesDump, dump) &&
            replace_file(tavo::kPlainPreparedDump, prepared);
  close(fd);  // releases the lock
  return ok;
}

}  // namespace

long run_writer(const Paths &paths, const std::atomic<int> *stop, unsigned pause_us) {
  std::string dump, prepared;
  if (!read_all(paths.staging + "/.rules", dump) || !read_all(paths.staging + "/.rulesdump", prepared) ||
      dump.empty() || prepared.empty()) {
    fprintf(stderr, "soak writer: cannot read the staged rules dump files\n");
    return -1;
  }
  const std::string tmp_pattern = std::string(tavo::kCompiledPatternPath) + ".soak-new";
  long rewrites = 0;
  while (stop->load(std::memory_order_relaxed) == 0) {
    if (!rewrite_rules_dump(dump, prepared)) {
      fprintf(stderr, "soak writer: rewriting the rules dump files failed: %s\n", strerror(errno));
      return -1;
    }
    // Exits the process with 255 should the pattern not compile.
    tavo_compile_abs_regex(paths.exclusions.c_str(), tmp_pattern.c_str(), 0);
    if (rename(tmp_pattern.c_str(), tavo::kCompiledPatternPath) != 0) {
      fprintf(stderr, "soak writer: renaming the compiled pattern failed: %s\n", strerror(errno));
      return -1;
    }
    ++rewrites;
    if (pause_us > 0) usleep(pause_us);
  }
  return rewrites;
}

}  // namespace soak
