#include "engine/file_marks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

std::string hash_name(const std::string &s) {
  char out[tavo::kPathHashLen];
  tavo_make_sha256_ex(s.data(), s.size(), out);
  return std::string(out, sizeof out);
}

TEST(Sha256Hex, KnownDigestsAndNoTerminator) {
  char out[70];
  memset(out, 'X', sizeof out);
  tavo_make_sha256_ex("abc", 3, out);
  EXPECT_EQ(std::string(out, 64), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(out[64], 'X');
  tavo_make_sha256_ex(nullptr, 0, out);
  EXPECT_EQ(std::string(out, 64), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A temporary tree: root/www with shell.php and links, root/marks as the
// malware directory.
class DangerMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tavo_test::make_temp_dir("tavo-marks-");
    ASSERT_FALSE(root_.empty());
    www_ = root_ + "/www";
    marks_ = root_ + "/marks";
    ASSERT_EQ(mkdir(www_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(marks_.c_str(), 0700), 0);
    touch(www_ + "/shell.php");
    touch(www_ + "/index.php");
    mark(www_ + "/shell.php");
    tavo_set_malware_directory_config(marks_.c_str());
    ASSERT_GE(tavo::malware_directory_fd(), 0);
  }
  void TearDown() override {
    tavo::file_marks_reset_state();
    tavo_test::remove_tree(root_);
  }

  static void touch(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0) << path;
    close(fd);
  }
  void mark(const std::string &text) { touch(marks_ + "/" + hash_name(text)); }
  void link(const std::string &target, const std::string &at) {
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
  }
  int marked(const std::string &path, const std::string &base) {
    return tavo_check_if_file_marked_as_danger(path.c_str(), base.c_str(), tavo::malware_directory_fd());
  }

  std::string root_, www_, marks_;
};

TEST_F(DangerMarks, RelativeAndUnnormalisedFormsFindTheMark) {
  const std::string base = www_ + "/index.php";
  struct Case {
    std::string path;
    int expected;
  } cases[] = {
      {"shell.php", 1},
      {"./shell.php", 1},
      {www_ + "//shell.php", 1},
      {www_ + "/./x/../shell.php", 1},
      {"../www/shell.php", 1},
      {"index.php", 0},
      {"missing.php", 0},
      {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(marked(c.path, base), c.expected) << c.path;
  // A relative path against a base file without a directory resolves to
  // "./name", which is not the absolute path the mark is named by.
  EXPECT_EQ(marked("shell.php", "index.php"), 0);
  EXPECT_EQ(tavo_check_if_file_marked_as_danger("shell.php", base.c_str(), -1), 0);
  EXPECT_EQ(tavo_check_if_file_marked_as_danger(nullptr, base.c_str(), tavo::malware_directory_fd()), 0);
}

TEST_F(DangerMarks, OneLevelOfSymbolicLink) {
  const std::string base = www_ + "/index.php";
  link("shell.php", www_ + "/rel.php");
  link("../www/./shell.php", www_ + "/relup.php");
  const std::string unnormalised = www_ + "/../www/shell.php";
  link(unnormalised, www_ + "/abs.php");
  link(www_ + "/shell.php", www_ + "/absclean.php");
  link("rel.php", www_ + "/chain.php");
  link("nowhere.php", www_ + "/dangling.php");

  EXPECT_EQ(marked("rel.php", base), 1);
  EXPECT_EQ(marked("relup.php", base), 1);
  EXPECT_EQ(marked("absclean.php", base), 1);
  EXPECT_EQ(marked("chain.php", base), 0);  // the link's target is another link
  EXPECT_EQ(marked("dangling.php", base), 0);
  // An absolute target is hashed as written.
  EXPECT_EQ(marked("abs.php", base), 0);
  mark(unnormalised);
  tavo::file_marks_request_start();  // a new mark counts from the next request
  EXPECT_EQ(marked("abs.php", base), 1);
}

TEST_F(DangerMarks, MarkThatIsADanglingLinkDoesNotCount) {
  touch(www_ + "/a.php");
  link(root_ + "/gone", marks_ + "/" + hash_name(www_ + "/a.php"));
  tavo::file_marks_request_start();
  EXPECT_EQ(marked("a.php", www_ + "/index.php"), 0);
  // A mark that is a link to an existing entry counts, as soon as the entry
  // is there (the link is followed at every test).
  touch(root_ + "/gone");
  EXPECT_EQ(marked("a.php", www_ + "/index.php"), 1);
  // Marks of any type count: here a directory.
  ASSERT_EQ(mkdir((marks_ + "/" + hash_name(www_ + "/b.php")).c_str(), 0700), 0);
  tavo::file_marks_request_start();
  EXPECT_EQ(marked(www_ + "/b.php", "/"), 1);
}

// Marks added and removed while a request runs take effect at the next
// request start, and so does every change of a directory that was empty.
TEST_F(DangerMarks, ChangesOfTheDirectoryCountFromTheNextRequest) {
  const std::string base = www_ + "/index.php";
  const std::string shell_mark = marks_ + "/" + hash_name(www_ + "/shell.php");
  struct Step {
    const char *what;
    std::function<void()> change;
    int shell, other;
  } steps[] = {
      {"as set up", [] {}, 1, 0},
      {"other marked", [&] { mark(www_ + "/other.php"); }, 1, 1},
      {"shell's mark removed", [&] { ASSERT_EQ(unlink(shell_mark.c_str()), 0); }, 0, 1},
      {"directory emptied", [&] { ASSERT_EQ(unlink((marks_ + "/" + hash_name(www_ + "/other.php")).c_str()), 0); }, 0, 0},
      {"shell marked again", [&] { mark(www_ + "/shell.php"); }, 1, 0},
      {"names that are no path hash", [&] { touch(marks_ + "/README"); touch(marks_ + "/" + std::string(64, 'A')); }, 1, 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    tavo::file_marks_request_start();
    EXPECT_EQ(marked("shell.php", base), s.shell);
    EXPECT_EQ(marked(www_ + "/other.php", base), s.other);
    EXPECT_EQ(marked("README", marks_ + "/x"), 0);
  }
}

// A process that starts no more requests (a long-running script) still
// sees a new mark, and a removed one go, about a second after the change.
TEST_F(DangerMarks, WithoutRequestStartsAChangeIsSeenWithinASecond) {
  const std::string base = www_ + "/index.php";
  mark(www_ + "/late.php");
  usleep(1100 * 1000);
  EXPECT_EQ(marked("late.php", base), 1);
  ASSERT_EQ(unlink((marks_ + "/" + hash_name(www_ + "/late.php")).c_str()), 0);
  EXPECT_EQ(marked("late.php", base), 0);  // the directory itself is asked now
  EXPECT_EQ(marked("shell.php", base), 1);
}

TEST_F(DangerMarks, InclusionPrecheck) {
  mark(www_ + "/index.php");
  touch(www_ + "/index.phpx");
  mark(www_ + "/index.phpx");
  struct Case {
    std::string path;
    int expected;
  } cases[] = {
      {www_ + "/shell.php", 1},
      {www_ + "//shell.php", 1},
      {www_ + "/index.php", 0},
      {www_ + "/index.phpx", 0},
      {www_ + "/other.php", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit(c.path.c_str()), c.expected) << c.path;
  EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit(nullptr), 0);

  tavo_set_malware_directory_config(nullptr);
  EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit((www_ + "/shell.php").c_str()), 0);
}

TEST_F(DangerMarks, SettingReplacesAndClosesTheDescriptor) {
  int old_fd = tavo::malware_directory_fd();
  EXPECT_EQ(tavo::malware_directory_setting(), marks_.c_str());
  EXPECT_NE(fcntl(old_fd, F_GETFD) & FD_CLOEXEC, 0);

  const char *empty = "";
  tavo_set_malware_directory_config(empty);
  EXPECT_EQ(tavo::malware_directory_fd(), -1);
  EXPECT_EQ(tavo::malware_directory_setting(), empty);
  EXPECT_EQ(fcntl(old_fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  // An empty setting is still a setting: the precheck consults the (absent)
  // descriptor and finds nothing.
  EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit((www_ + "/shell.php").c_str()), 0);

  const std::string not_dir = www_ + "/shell.php";
  const std::string missing = root_ + "/missing";
  for (const std::string *p : {&not_dir, &missing}) {
    tavo_set_malware_directory_config(p->c_str());
    EXPECT_EQ(tavo::malware_directory_fd(), -1) << *p;
  }
  tavo_set_malware_directory_config(marks_.c_str());
  EXPECT_GE(tavo::malware_directory_fd(), 0);
  EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit((www_ + "/shell.php").c_str()), 1);
}

}  // namespace
