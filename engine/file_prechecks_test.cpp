/*
 * Runs the empty-or-missing file check against real files in a fresh temporary directory. The
 * fixture registers a script name inside that directory, so relative paths resolve there whatever
 * the working directory is. A result of 1 stands for an empty file, a failed stat or no path, and
 * 0 for a size above 0. Teardown clears the script name before removing the tree.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tavo.h"

namespace {

// A temporary directory with an empty and a one-byte file; the current
// script lives in it.
class NullFileSize : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavo-size-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    write_file(dir_ + "/empty.txt", "");
    write_file(dir_ + "/one.txt", "x");
    // No index.php is created: the check only cuts this name at its last slash to get the base
    // directory.
    script_ = dir_ + "/index.php";
    tavo_set_cur_php_fname(script_.c_str(), nullptr, 1);
  }
  void TearDown() override {
    tavo_set_cur_php_fname(nullptr, nullptr, 1);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  static void write_file(const std::string &path, const std::string &data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
  }

  std::string dir_, script_;
};

TEST_F(NullFileSize, EmptyMissingAndRelativeToTheScript) {
  struct Case {
    std::string path;
    int expected;
  } cases[] = {
      {dir_ + "/one.txt", 0},
      {dir_ + "/empty.txt", 1},
      {dir_ + "/missing.txt", 1},
      {"one.txt", 0},  // relative to the script's directory
      {"./sub/../one.txt", 0},
      {"empty.txt", 1},
      {"missing.txt", 1},
      {dir_, 0},  // a directory has a size above 0
      {"", 1},
  };
  for (const auto &c : cases) EXPECT_EQ(tavo_check_null_file_size(c.path.c_str()), c.expected) << c.path;
  EXPECT_EQ(tavo_check_null_file_size(nullptr), 1);
}

TEST_F(NullFileSize, LinksAreFollowed) {
  ASSERT_EQ(symlink("one.txt", (dir_ + "/to-one").c_str()), 0);
  // stat follows the link and fails on the absent target, which counts as missing.
  ASSERT_EQ(symlink("gone.txt", (dir_ + "/dangling").c_str()), 0);
  EXPECT_EQ(tavo_check_null_file_size("to-one"), 0);
  EXPECT_EQ(tavo_check_null_file_size("dangling"), 1);
}

}  // namespace
