// Loading the rule database from the files the rule compiler writes, in the
// fixed locations (inside the private mount namespace of the test).

#include "ruledb/global_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "containers/typed_map.h"
#include "ruledb/paths.h"
#include "ruledb/pattern_db.h"
#include "ruledb/script_rules.h"
#include "shared-storage/dump_key.h"
#include "shared-storage/mapped_release.h"
#include "tests/support/files.h"
#include "tests/support/private_mounts.h"

namespace {

// Per-process paths under /tmp (shared with other test runs on the machine).
const std::string kStage = "/tmp/tavo-global-copy-stage." + std::to_string(getpid());
const std::string kExplicit = "/tmp/tavo-explicit.rules." + std::to_string(getpid());
const std::string kOpts = tavo::kOptsDir;

void sh(const std::string &command) { ASSERT_EQ(system(command.c_str()), 0) << command; }

// Copies a staged file into place with a given modification time.
void install(const std::string &staged, const std::string &target, time_t mtime) {
  sh("mkdir -p $(dirname " + target + ") && cp " + kStage + "/" + staged + " " + target);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
}

// Writes a dump file of a small region that has no pointer table, so its
// region pointer 0 is null.
void write_dump_without_root(const char *path) {
  const uint64_t size = 4096;
  void *region = calloc(1, size);
  void *twin = calloc(1, size);
  ASSERT_EQ(brp_malloc_init2(region, size), 0);
  ASSERT_EQ(brp_malloc_init2(twin, size), 0);
  ASSERT_NE(brp_malloc(region, 32), nullptr);
  ASSERT_NE(brp_malloc(twin, 32), nullptr);
  ASSERT_EQ(brp_dump_area(region, twin, path, tavo::kDumpKey), 0);
  free(region);
  free(twin);
}

double now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

class GlobalCopy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sh("rm -rf " + kStage + " && " TAVO_RULEC_PATH " build " TAVO_SOURCE_DIR
       "/examples/rules/rules.json --out " + kStage + " >/dev/null");
  }
  static void TearDownTestSuite() { sh("rm -rf " + kStage); }
  void SetUp() override {
    tavo_free_global_copy();
    sh("rm -rf " + kOpts + "/* " + kOpts + "/.[a-z]*");
    sh("touch " + std::string(tavo::kLockFile));
  }
  void TearDown() override { tavo_free_global_copy(); }
};

TEST_F(GlobalCopy, NothingToLoad) {
  EXPECT_EQ(tavo_make_global_copy(nullptr), 2);
  EXPECT_EQ(tavo::g_copy.loaded, nullptr);
  EXPECT_EQ(tavo_get_database_version(), 0);
}

TEST_F(GlobalCopy, PlainRulesDumpIsRestoredUnderTheLock) {
  install(".rules", tavo::kPlainRulesDump, 1000);
  install("rules_whitelist", tavo::kSystemWhitelist, 1000);
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  EXPECT_STREQ(tavo_get_current_db_path(), tavo::kPlainRulesDump);
  EXPECT_EQ(tavo_get_database_version(), 0);
  ASSERT_NE(tavo::g_copy.loaded, nullptr);
  EXPECT_EQ(tavo::g_copy.release, &free);
  EXPECT_NE(tavo::g_copy.function_dict, nullptr);
  EXPECT_NE(map_get_(map_of(&tavo::g_copy.loaded->function_dict), "exec"), nullptr);
  // The whitelist went into global_data's map.
  EXPECT_GT(tavo::g_copy.loaded->whitelists.node_count, 0u);
  EXPECT_EQ(tavo_get_current_db_sig(), tavo::g_copy.loaded->signature);
}

TEST_F(GlobalCopy, LocationChoiceByWholeSeconds) {
  install(".rules", tavo::kPlainRulesDump, 1000);
  install(".rules", tavo::kVersionedRulesDump, 1000);
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  EXPECT_STREQ(tavo_get_current_db_path(), tavo::kVersionedRulesDump);  // tie
  tavo_free_global_copy();
  install(".rules", tavo::kPlainRulesDump, 1001);
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  EXPECT_STREQ(tavo_get_current_db_path(), tavo::kPlainRulesDump);
}

TEST_F(GlobalCopy, PreparedDumpIsMappedOnlyWhenAtLeastAsNew) {
  install(".rules", tavo::kPlainRulesDump, 1000);
  // Prepared here, so its recorded address is free in this process.
  ASSERT_EQ(brp_create_mmap_dump(tavo::kPlainRulesDump, tavo::kPlainPreparedDump), 0);
  struct timespec same[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tavo::kPlainPreparedDump, same, 0), 0);
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  EXPECT_EQ(tavo::g_copy.release, &mmapdumpfile_free);
  tavo_free_global_copy();

  struct timespec older[2] = {{999, 0}, {999, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tavo::kPlainPreparedDump, older, 0), 0);
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  EXPECT_EQ(tavo::g_copy.release, &free);
  tavo_free_global_copy();

  // A prepared dump that cannot be mapped falls back to the dump file.
  tavo_test::write_file_at(tavo::kPlainPreparedDump, "not a prepared dump", 2000);
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  EXPECT_EQ(tavo::g_copy.release, &free);
}

TEST_F(GlobalCopy, ExplicitDumpPath) {
  install(".rules", kExplicit, 1000);
  global_copy_args args = {kExplicit.c_str(), nullptr};
  unlink(tavo::kLockFile);
  EXPECT_EQ(tavo_make_global_copy(&args), 1);
  EXPECT_EQ(tavo::g_copy.loaded, nullptr);
  sh("touch " + std::string(tavo::kLockFile));
  std::string path_before = tavo_get_current_db_path();
  ASSERT_EQ(tavo_make_global_copy(&args), 0);
  EXPECT_NE(tavo::g_copy.loaded, nullptr);
  EXPECT_EQ(tavo_get_current_db_path(), path_before);  // the path is not recorded
  unlink(kExplicit.c_str());
}

// A dump without region pointer 0: result 3 and the region released.
TEST_F(GlobalCopy, DumpWithoutRootRecord) {
  write_dump_without_root(tavo::kPlainRulesDump);
  EXPECT_EQ(tavo_make_global_copy(nullptr), 3);
  EXPECT_EQ(tavo::g_copy.loaded, nullptr);
  EXPECT_EQ(tavo::g_copy.region, nullptr);
}

TEST_F(GlobalCopy, PatternDatabaseModeUsesTheStaticRoot) {
  install(".rules.v2", tavo::kPlainPatternDb, 1000);
  install("rules_whitelist", tavo::kSystemWhitelist, 1000);
  install(".rules", tavo::kPlainRulesDump, 1000);
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  EXPECT_EQ(tavo_get_database_version(), 1);
  EXPECT_EQ(tavo::g_copy.region, nullptr);  // the rules dump is not loaded
  ASSERT_NE(tavo::g_copy.loaded, nullptr);
  EXPECT_EQ(tavo::g_copy.loaded->all_rules, nullptr);
  EXPECT_GT(tavo::g_copy.loaded->whitelists.node_count, 0u);
  EXPECT_EQ(tavo::g_copy.function_dict, nullptr);
  tavo_free_global_copy();
  EXPECT_EQ(tavo::g_pd.mapping, nullptr);
}

TEST_F(GlobalCopy, ApplicationWhitelistNames) {
  install(".rules.v2", tavo::kPlainPatternDb, 1000);
  install("rules_whitelist", tavo::kSystemWhitelist, 1000);
  install("applications/shop_rules_whitelist",
          std::string(tavo::kApplicationsDir) + "shop_rules_whitelist", 1000);
  // The application file is also reachable from a name that climbs out of
  // the directory: such names must read the system whitelist instead.
  install("applications/shop_rules_whitelist", kOpts + "/evil_rules_whitelist", 1000);
  struct Case {
    const char *name;
    bool application;
  };
  const Case cases[] = {{"shop", true}, {"-1", false}, {"-1shop", false},
                        {"../evil", false}, {"..", false}, {"sub/shop", false}};
  for (const auto &c : cases) {
    global_copy_args args = {nullptr, c.name};
    ASSERT_EQ(tavo_make_global_copy(&args), 0) << c.name;
    // The two files name different scripts.
    bool read_application = tavo::typed_map_get_pointer(typed_of(&tavo::g_copy.loaded->whitelists),
                                                        "/var/www/shop/admin/import.php") != nullptr;
    EXPECT_EQ(read_application, c.application) << c.name;
    tavo_free_global_copy();
  }
}

// While another process holds an exclusive lock on the lock file, a restore
// waits, and loads as soon as the lock is released.
TEST_F(GlobalCopy, RestoreWaitsForAnExclusiveLock) {
  install(".rules", tavo::kPlainRulesDump, 1000);
  int ready[2], released[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(released), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(tavo::kLockFile, O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(1);
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    usleep(800 * 1000);
    double at = now_seconds();  // the lock goes with the process
    if (write(released[1], &at, sizeof at) != sizeof at) _exit(1);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  alarm(10);  // bounded: the test fails rather than hangs
  int rc = tavo_make_global_copy(nullptr);
  double loaded_at = now_seconds();
  alarm(0);
  double released_at = 0;
  ASSERT_EQ(read(released[0], &released_at, sizeof released_at),
            static_cast<ssize_t>(sizeof released_at));
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The load finished only after the holder let the lock go.
  EXPECT_GT(loaded_at, released_at);
  EXPECT_LT(loaded_at - released_at, 5.0);
  for (int fd : {ready[0], ready[1], released[0], released[1]}) close(fd);
}

void on_alarm(int) {}

// A lock request that is interrupted cannot be taken: with an explicit dump
// path the result is 4 and nothing changes.
TEST_F(GlobalCopy, ExplicitDumpPathLockNotTaken) {
  install(".rules", kExplicit, 1000);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(tavo::kLockFile, O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0) _exit(1);
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    sleep(10);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);  // the exclusive lock is held now
  struct sigaction sa = {};
  sa.sa_handler = on_alarm;  // no SA_RESTART: the wait ends with EINTR
  sigaction(SIGALRM, &sa, nullptr);
  alarm(1);
  global_copy_args args = {kExplicit.c_str(), nullptr};
  int rc = tavo_make_global_copy(&args);
  alarm(0);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  signal(SIGALRM, SIG_DFL);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(tavo::g_copy.loaded, nullptr);
  unlink(kExplicit.c_str());
}

// Eight processes mapping the same prepared dump at once all load it.
TEST_F(GlobalCopy, EightProcessesLoadThePreparedDumpAtOnce) {
  install(".rules", tavo::kPlainRulesDump, 1000);
  ASSERT_EQ(brp_create_mmap_dump(tavo::kPlainRulesDump, tavo::kPlainPreparedDump), 0);
  struct timespec same[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tavo::kPlainPreparedDump, same, 0), 0);
  pid_t children[8];
  for (pid_t &child : children) {
    child = fork();
    if (child == 0) {
      int rc = tavo_make_global_copy(nullptr);
      bool mapped = tavo::g_copy.release == &mmapdumpfile_free;
      bool ok = rc == 0 && tavo::g_copy.loaded != nullptr &&
                map_get_(map_of(&tavo::g_copy.loaded->function_dict), "exec") != nullptr;
      tavo_free_global_copy();
      _exit(ok ? (mapped ? 0 : 3) : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// The per-script rules cache over the compiler's script index.
class ScriptRules : public GlobalCopy {
 protected:
  void SetUp() override {
    GlobalCopy::SetUp();
    install(".rules", tavo::kPlainRulesDump, 1000);
    for (const char *f : {"autorules.slist", "common.srule", "shop_import.srule",
                          "legacy_upload.srule", "common.sruledump"}) {
      install(std::string("phpmorvel.compiled.rules/") + f,
              std::string(tavo::kScriptRulesDir) + f, 1000);
    }
  }
};

TEST_F(ScriptRules, NoIndexAnswersNothing) {
  sh("rm -f " + std::string(tavo::kScriptRulesDir) + "autorules.*");
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  int token;
  EXPECT_EQ(tavo_get_script_rules("*", &token), nullptr);
}

TEST_F(ScriptRules, RulesAreRestoredOnceAndCachedWithMisses) {
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  int token1, token2, token3;
  tavo::script_rules_entry *star = tavo_get_script_rules("*", &token1);
  ASSERT_NE(star, nullptr);
  ASSERT_NE(star->list, nullptr);
  // The prepared form could not be mapped here (copied, not prepared in this
  // process) or was: either way a usable list.
  EXPECT_EQ(tavo_get_script_rules("*", &token1), star);      // memo
  EXPECT_EQ(tavo_get_script_rules("/nope.php", &token1), nullptr);
  EXPECT_EQ(tavo_get_script_rules("**", &token1), nullptr);  // not the "*" name

  // The files are not read again before a reset.
  sh("rm -f " + std::string(tavo::kScriptRulesDir) + "*.srule*");
  EXPECT_EQ(tavo_get_script_rules("*", &token2), star);
  tavo_reset_script_rules();
  EXPECT_EQ(tavo_get_script_rules("*", &token3), nullptr);
}

// The rules for every script are read by the load itself, not by the first
// check that asks for them: files removed after the load are not missed.
TEST_F(ScriptRules, RulesForEveryScriptAreReadAtLoad) {
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  sh("rm -f " + std::string(tavo::kScriptRulesDir) + "*.srule*");
  int token;
  tavo::script_rules_entry *star = tavo_get_script_rules("*", &token);
  ASSERT_NE(star, nullptr);
  EXPECT_NE(star->list, nullptr);
}

TEST_F(ScriptRules, UnmappablePreparedFileFallsBackToTheDumpFile) {
  tavo_test::write_file_at(std::string(tavo::kScriptRulesDir) + "common.sruledump", "junk", 2000);
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  int token;
  tavo::script_rules_entry *star = tavo_get_script_rules("*", &token);
  ASSERT_NE(star, nullptr);
  EXPECT_EQ(star->release, &free);
}

TEST_F(ScriptRules, RuleFileWithoutListIsCachedAsNoRules) {
  std::string common = std::string(tavo::kScriptRulesDir) + "common.srule";
  sh("rm -f " + std::string(tavo::kScriptRulesDir) + "common.sruledump");
  write_dump_without_root(common.c_str());
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  int token1, token2;
  EXPECT_EQ(tavo_get_script_rules("*", &token1), nullptr);
  EXPECT_EQ(tavo_get_script_rules("*", &token2), nullptr);
}

}  // namespace
