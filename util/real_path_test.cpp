#include "util/real_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

// What realpath itself says about path: the canonical path, or "" when it
// fails.
std::string by_realpath(const std::string &path) {
  char out[PATH_MAX];
  return realpath(path.c_str(), out) != nullptr ? out : "";
}

std::string by_canonical_path(const std::string &path) {
  char out[tavo::kPathMax];
  return tavo::canonical_path(path.c_str(), out) ? out : "";
}

// A tree with every kind of path the checks resolve: plain files and
// directories, links to files and to directories (absolute, relative,
// through ".."), dangling links and a loop, a file used as a directory,
// a directory nobody may search, and a path of nearly 4095 characters.
struct Tree {
  Tree() : root(tavo_test::make_temp_dir("tavo-real-path-")) {
    mkdir((root + "/www").c_str(), 0755);
    mkdir((root + "/www/site").c_str(), 0755);
    mkdir((root + "/closed").c_str(), 0700);
    touch(root + "/www/site/index.php");
    touch(root + "/closed/secret.php");
    chmod((root + "/closed").c_str(), 0);
    link("site/index.php", root + "/www/rel.php");
    link(root + "/www/site", root + "/www/abs-dir");
    link("../www/site", root + "/www/up-dir");
    link("missing.php", root + "/www/dangling.php");
    link("loop-b", root + "/www/loop-a");
    link("loop-a", root + "/www/loop-b");
    deep = root;
    while (deep.size() < 3800) {
      deep += "/" + std::string(200, 'd');
      mkdir(deep.c_str(), 0755);
    }
    touch(deep + "/x.php");
  }
  ~Tree() {
    chmod((root + "/closed").c_str(), 0700);
    tavo_test::remove_tree(root);
  }
  static void touch(const std::string &path) { tavo_test::write_file_at(path, "", 1700000000); }
  static void link(const std::string &target, const std::string &at) { symlink(target.c_str(), at.c_str()); }

  // The paths compared, each relative to the root unless it starts with "/".
  std::vector<std::string> paths() const {
    std::vector<std::string> rel = {
        "",  // the root itself
        "/www/site/index.php", "/www/site", "/www/rel.php", "/www/abs-dir/index.php", "/www/up-dir/index.php",
        "/www/abs-dir", "/www/dangling.php", "/www/loop-a", "/www/loop-a/x", "/www/missing.php",
        "/www/missing/index.php", "/www/site/index.php/x", "/www/site/../site/index.php",
        "/www/./site/index.php", "/www/site/.", "/www/site/..", "/closed/secret.php", "/closed",
        "/closed/missing.php", "/www/" + std::string(300, 'n'), deep.substr(root.size()) + "/x.php",
        deep.substr(root.size()) + "/missing.php",
    };
    std::vector<std::string> all;
    for (const auto &r : rel) all.push_back(root + r);
    for (const char *p : {"/", "/proc/self/cwd", "/proc/self", "/dev/null", "/nonexistent/x"}) all.emplace_back(p);
    return all;
  }

  std::string root;
  std::string deep;
};

TEST(CanonicalPath, AgreesWithRealpathOnEveryKindOfPath) {
  Tree tree;
  ASSERT_NE(tree.root, "");
  for (const auto &path : tree.paths()) {
    EXPECT_EQ(by_canonical_path(path), by_realpath(path)) << path;
  }
}

// The directory nobody may search must refuse an unprivileged process; as
// root it refuses nobody. So the comparison runs once more in a child that
// has given up root, where realpath fails on it.
TEST(CanonicalPath, AgreesWithRealpathWithoutPrivileges) {
  Tree tree;
  ASSERT_NE(tree.root, "");
  ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    int mismatches = 0;
    for (const auto &path : tree.paths()) {
      if (by_canonical_path(path) != by_realpath(path)) ++mismatches;
    }
    const bool refused = by_realpath(tree.root + "/closed/secret.php").empty();
    _exit(mismatches == 0 && refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
