// Runs the real exclcomp binary inside the private mount namespace that
// scripts/private-run sets up (the fixed directories are empty tmpfs mounts)
// and checks its output files, messages and exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcre.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "exclusion/paths.h"
#include "tests/support/files.h"
#include "tests/support/private_mounts.h"
#include "tavo.h"

namespace {

using tavo_test::read_file;

const std::string kList = tavo::kExclusionListPath;
const std::string kCompiled = tavo::kCompiledPatternPath;
const std::string kListDir = "/etc/sysconfig/corvexa/malware-filters-admin-conf";

struct run_result {
  int status;
  std::string out;
  std::string err;
};

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Runs exclcomp with args; before exec, the child applies setup (umask,
// user, environment). The binary is opened before setup and executed by
// descriptor, so a user that setup switches to need not be able to reach
// the build tree (a checkout below a directory of mode 0700, such as
// /root, is out of reach of every other user).
run_result run_exclcomp(const std::vector<std::string> &args,
                        const std::function<void()> &setup = [] {}) {
  char out_name[] = "/tmp/exclcomp_out_XXXXXX";
  char err_name[] = "/tmp/exclcomp_err_XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  int exe_fd = open(EXCLCOMP_PATH, O_RDONLY | O_CLOEXEC);
  EXPECT_GE(exe_fd, 0) << EXCLCOMP_PATH;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    setup();
    std::vector<char *> argv{const_cast<char *>(EXCLCOMP_PATH)};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    fexecve(exe_fd, argv.data(), environ);
    _exit(127);
  }
  close(exe_fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(out_fd);
  close(err_fd);
  run_result r{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, read_file(out_name),
               read_file(err_name)};
  unlink(out_name);
  unlink(err_name);
  return r;
}

// The bytes pcre_compile gives for pattern, as the tool must store them.
std::string compiled_image(const std::string &pattern) {
  const char *error;
  int offset;
  pcre *re = pcre_compile(pattern.c_str(), 0, &error, &offset, nullptr);
  EXPECT_NE(re, nullptr) << pattern;
  if (re == nullptr) return "";
  size_t size = 0;
  pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size);
  std::string image(reinterpret_cast<const char *>(re), size);
  pcre_free(re);
  return image;
}

class Exclcomp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(system(("mkdir -p " + kListDir).c_str()), 0);
    unlink(kList.c_str());
    unlink(kCompiled.c_str());
  }

  static void write_list(const std::string &content) {
    std::ofstream(kList, std::ios::binary) << content;
  }

  static void write_stale_output() { std::ofstream(kCompiled) << "stale"; }
};

TEST_F(Exclcomp, CombinesTheKeptLinesAndStoresTheExactImage) {
  struct Case {
    const char *list;
    const char *pattern;
  };
  const Case cases[] = {
      {"a\nb\nc\n", "(a)|b|c"},
      {"a\r\nb\r\nc\r\n", "(a)|b|c"},
      {"a\n\n\r\nb\nc", "(a)|b|c"},
      {"x", "(x)"},
      {"first\nab\rc", "(first)|ab"},
      {" \n", "( )"},
      {"# not a comment\n", "(# not a comment)"},
      {"(a|b)\n[0-9]+\\.php$\n", "((a|b))|[0-9]+\\.php$"},
  };
  for (const auto &c : cases) {
    write_list(c.list);
    run_result r = run_exclcomp({});
    EXPECT_EQ(r.status, 0) << c.list;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string expected = compiled_image(c.pattern);
    std::string written = read_file(kCompiled);
    EXPECT_EQ(written.size(), expected.size()) << c.pattern;
    EXPECT_TRUE(written == expected) << "image differs for " << c.pattern;
  }
}

TEST_F(Exclcomp, FileModeIs0644WhateverTheUmask) {
  write_list("foo\n");
  run_result r = run_exclcomp({}, [] { umask(0077); });
  ASSERT_EQ(r.status, 0);
  struct stat st;
  ASSERT_EQ(stat(kCompiled.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Exclcomp, TestStringReportsMatchOrNoMatch) {
  write_list("foo\nbar\n");
  run_result r = run_exclcomp({"xbarx", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "xbarx match\n");
  r = run_exclcomp({"xyz"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "xyz no match\n");
  EXPECT_TRUE(exists(kCompiled));
}

// Lines with groups of their own: a match whose groups do not fit PCRE's
// offsets vector (beyond the ninth) is reported as the match it is, the
// same answer the runtime check gives.
TEST_F(Exclcomp, TestStringMatchingBeyondTheNinthGroup) {
  std::string list;
  // Three groups a line: the third line's are groups 8 to 10.
  for (int i = 0; i < 4; ++i) list += "^/srv/s" + std::to_string(i) + "/(x|y)/(p|q)/(m|n)/\n";
  write_list(list);
  run_result r = run_exclcomp({"/srv/s2/y/q/n/f.php"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/srv/s2/y/q/n/f.php match\n");
  r = run_exclcomp({"/srv/s2/y/q/o/f.php"});
  EXPECT_EQ(r.out, "/srv/s2/y/q/o/f.php no match\n");
}

// Nothing to compile: status 0, nothing printed even with a test string,
// and the old compiled file is gone.
TEST_F(Exclcomp, NothingToCompileRemovesTheOldFileSilently) {
  const char *lists[] = {nullptr, "", "\n", "\r\n\r\n\n"};
  for (const char *list : lists) {
    if (list != nullptr) write_list(list);
    write_stale_output();
    run_result r = run_exclcomp({"anything"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(kCompiled)) << (list ? list : "(no list)");
  }
}

TEST_F(Exclcomp, PatternThatDoesNotCompile) {
  write_list("good\nbad(\n");
  write_stale_output();
  run_result r = run_exclcomp({"good"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't compile " + kCompiled + " regex\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(exists(kCompiled));
}

// Allocation and library failures, injected into the child process.
TEST_F(Exclcomp, AllocationAndInfoFailures) {
#ifdef TAVO_SANITIZE
  GTEST_SKIP() << "the sanitizer runtime owns calloc; fault injection needs a plain build";
#endif
  const std::string list = "alpha\nbeta\n";  // 11 bytes: buffers of 12 and 24
  const std::string image = compiled_image("(alpha)|beta");
  ASSERT_NE(image.size(), 12u);
  ASSERT_NE(image.size(), 24u);
  struct Case {
    std::string variable;
    std::string value;
    std::string message;
  };
  const Case cases[] = {
      {"TAVO_FAIL_CALLOC_SIZE", "12", "Can't alocate memory for file reading\n"},
      {"TAVO_FAIL_CALLOC_SIZE", "24", "Can't alocate memory for file reading. Second buffer\n"},
      {"TAVO_FAIL_CALLOC_SIZE", std::to_string(image.size()),
       "Can't allocate data for " + kCompiled + " regex\n"},
      {"TAVO_FAIL_PCRE_FULLINFO", "1", "Can't get info for " + kCompiled + " regex\n"},
  };
  for (const auto &c : cases) {
    write_list(list);
    write_stale_output();
    run_result r = run_exclcomp({"alpha"}, [&] {
      setenv("LD_PRELOAD", FAULT_INJECT_PATH, 1);
      setenv(c.variable.c_str(), c.value.c_str(), 1);
    });
    EXPECT_EQ(r.status, 255) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(kCompiled)) << c.message;
  }
}

TEST_F(Exclcomp, InputThatCannotBeOpened) {
  write_list("alpha\n");
  ASSERT_EQ(chmod(kList.c_str(), 0), 0);
  bool as_root = geteuid() == 0;
  run_result r = run_exclcomp({}, [as_root] {
    // Root reads any file: drop to an unprivileged user first.
    if (as_root && setuid(65534) != 0) _exit(126);
  });
  if (r.status == 126) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't open file for reading\n");
  EXPECT_FALSE(exists(kCompiled));
}

TEST_F(Exclcomp, OutputThatCannotBeCreated) {
  write_list("alpha\n");
  const char *dir = "/usr/share/tavo-php-opts";
  ASSERT_EQ(mount(nullptr, dir, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  run_result r = run_exclcomp({});
  ASSERT_EQ(mount(nullptr, dir, nullptr, MS_REMOUNT, nullptr), 0);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't write data for " + kCompiled + " regex\n");
  EXPECT_FALSE(exists(kCompiled));
}

// A write that fails part-way (here: the file system is full) is a failure,
// and the partial image is removed rather than left for the runtime.
TEST_F(Exclcomp, FailedWriteRemovesThePartialImage) {
  std::string long_line(20000, 'q');
  write_list(long_line + "\n");
  ASSERT_GT(compiled_image("(" + long_line + ")").size(), 8192u);
  const char *dir = "/usr/share/tavo-php-opts";
  ASSERT_EQ(mount(nullptr, dir, nullptr, MS_REMOUNT, "size=4k"), 0);
  run_result r = run_exclcomp({"q"});
  ASSERT_EQ(mount(nullptr, dir, nullptr, MS_REMOUNT, "size=50%"), 0);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't write data for " + kCompiled + " regex\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(exists(kCompiled));
}

// The anchoring flag of the library's compile operation: anchored tests
// must match at offset 0.
TEST(CompileAbsRegex, AnchoringFlagSelectsTheTestOptions) {
  const std::string path = "/usr/share/tavo-php-opts/anchored-test";
  struct Case {
    const char *subject;
    int anchored;
    const char *line;
  };
  const Case cases[] = {
      {"xbarx", 0, "xbarx match\n"},
      {"xbarx", 1, "xbarx no match\n"},
      {"barx", 1, "barx match\n"},
      {"xyz", 0, "xyz no match\n"},
  };
  for (const auto &c : cases) {
    std::string subject = c.subject;
    test_string = subject.data();
    testing::internal::CaptureStdout();
    tavo_compile_abs_regex("(foo)|bar", path.c_str(), c.anchored);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    test_string = nullptr;
  }
  EXPECT_EQ(read_file(path), compiled_image("(foo)|bar"));
  unlink(path.c_str());
}

}  // namespace
