// Installing rules while readers hold the old files: every file is replaced
// by rename (a mapping of the old file keeps its bytes), a bad source
// changes nothing, and the renames wait for a reader's shared lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tavo.h"
#include "tests/support/files.h"
#include "tools/rulec/compile.h"
#include "tools/rulec/install.h"
#include "tools/rulec/source.h"

namespace fs = std::filesystem;
using rulec::json;

namespace {

using tavo_test::read_file;

json example_source() {
  return rulec::parse_source_text(read_file(TAVO_SOURCE_DIR "/examples/rules/rules.json"));
}

// The example with one rule's info changed: another build of the same set.
json changed_source() {
  json doc = example_source();
  doc["pattern_database"]["functions"][0]["rules"][0]["info"] = "changed by a later build";
  return doc;
}

// A scratch root for the fixed paths, removed afterwards.
struct TempRoot {
  std::string path = tavo_test::make_temp_dir("rulec_install.");
  ~TempRoot() { tavo_test::remove_tree(path); }
  std::string opts() const { return path + "/usr/share/tavo-php-opts"; }
};

void install(const json &doc, const std::string &root) {
  rulec::InstallOptions opt;
  opt.root = root;
  rulec::install_rule_set(rulec::read_rule_set(doc), opt);
}

// Relative path -> (inode, content) of every file below dir.
std::map<std::string, std::pair<ino_t, std::string>> snapshot(const std::string &dir) {
  std::map<std::string, std::pair<ino_t, std::string>> out;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    struct stat st;
    EXPECT_EQ(stat(e.path().c_str(), &st), 0);
    out[fs::relative(e.path(), dir).string()] = {st.st_ino, read_file(e.path())};
  }
  return out;
}

ino_t inode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Install, ReplacesEveryFileByRenameWhileTheOldOneStaysMapped) {
  TempRoot root;
  install(example_source(), root.path);
  const std::string db = root.opts() + "/.rules.v2";
  const auto before = snapshot(root.opts());

  // A reader has the old pattern database mapped, as a PHP process does.
  int fd = open(db.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::string old_bytes = before.at(".rules.v2").second;
  void *map = mmap(nullptr, old_bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  close(fd);

  mode_t old_mask = umask(077);  // the installer's own umask must not hide rules from PHP
  install(changed_source(), root.path);
  umask(old_mask);

  const auto after = snapshot(root.opts());
  for (const auto &[rel, file] : before) {
    SCOPED_TRACE(rel);
    ASSERT_TRUE(after.count(rel));
    if (rel == ".tavo-lock") continue;
    EXPECT_NE(after.at(rel).first, file.first);  // a new file, renamed over the old
    struct stat st;
    ASSERT_EQ(stat((root.opts() + "/" + rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  // Nothing staged is left: only the files of a build (and the lock).
  EXPECT_EQ(after.size(), before.size());
  for (const auto &e : fs::directory_iterator(root.opts())) {
    EXPECT_EQ(e.path().filename().string().find(".tavo-install"), std::string::npos);
  }
  // The mapping still shows the whole old file; the path shows the new one.
  EXPECT_EQ(std::memcmp(map, old_bytes.data(), old_bytes.size()), 0);
  munmap(map, old_bytes.size());
  EXPECT_EQ(rulec::inspect_file(db)["pattern_database"]["functions"][0]["rules"][0]["info"],
            "changed by a later build");
  // What was installed is what the library loads.
  tavo_pd_set_v2_database_paths(db.c_str(), db.c_str());
  EXPECT_EQ(tavo_pd_database_init(), 1);
  tavo_pd_database_deinit();
}

// Run as an operator would: a source that does not compile, and a target
// that cannot be replaced (a directory where a whitelist goes), are refused
// before anything in the rule directory changes, and no staging is left.
TEST(Install, AFailedInstallChangesNothing) {
  TempRoot root;
  install(example_source(), root.path);
  json bad = changed_source();
  bad["pattern_database"]["conditions"][0]["regex"] = "(unclosed";
  std::ofstream(root.path + "/bad.json") << bad.dump();
  std::ofstream(root.path + "/changed.json") << changed_source().dump();

  struct Case {
    const char *name;
    std::string source;
    std::function<void()> arrange;
  };
  const std::string in_the_way = root.opts() + "/rules_whitelist";
  const Case cases[] = {
      {"source does not compile", root.path + "/bad.json", [] {}},
      {"directory in the way", root.path + "/changed.json",
       [&] {
         fs::remove(in_the_way);
         fs::create_directory(in_the_way);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = snapshot(root.opts());
    std::string cmd = std::string(TAVO_RULEC_PATH) + " install '" + c.source + "' --root '" +
                      root.path + "' 2>/dev/null";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    EXPECT_EQ(snapshot(root.opts()), before);
    for (const auto &e : fs::directory_iterator(root.opts())) {
      EXPECT_EQ(e.path().filename().string().find(".tavo-install"), std::string::npos);
    }
  }
}

TEST(Install, RenamesWaitWhileAReaderHoldsTheSharedLock) {
  TempRoot root;
  install(example_source(), root.path);
  const std::string db = root.opts() + "/.rules.v2";
  const ino_t old_inode = inode_of(db);
  const std::string source = root.path + "/changed.json";
  std::ofstream(source) << changed_source().dump();

  // This process restores a dump: it holds the shared lock.
  int lock = open((root.opts() + "/.tavo-lock").c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  struct flock fl = {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(lock, F_SETLK, &fl), 0);

  pid_t pid = fork();
  if (pid == 0) {
    execl(TAVO_RULEC_PATH, TAVO_RULEC_PATH, "install", source.c_str(), "--root", root.path.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still waiting for the lock
  EXPECT_EQ(inode_of(db), old_inode);            // and nothing renamed yet

  close(lock);  // releases the shared lock
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(inode_of(db), old_inode);
}

}  // namespace
