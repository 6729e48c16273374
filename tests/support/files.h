// Small file helpers shared by the tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace tavo_test {

// Writes bytes to path (replacing it) and sets its modification time.
inline void write_file_at(const std::string &path, const std::string &bytes, time_t mtime) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The whole content of path ("" when it cannot be read).
inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A new empty file under /tmp whose name starts with prefix; the caller
// removes it.
inline std::string make_temp_file(const char *prefix) {
  std::string name = std::string("/tmp/") + prefix + "XXXXXX";
  int fd = mkstemp(name.data());
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  return name;
}

// A new empty directory under /tmp whose name starts with prefix, as its
// canonical path (symbolic links in /tmp resolved); "" when it cannot be
// made. The caller removes it with remove_tree.
inline std::string make_temp_dir(const char *prefix) {
  std::string name = std::string("/tmp/") + prefix + "XXXXXX";
  char real[PATH_MAX];
  if (mkdtemp(name.data()) == nullptr || realpath(name.c_str(), real) == nullptr) return "";
  return real;
}

// Removes dir and everything below it; nothing for "".
inline void remove_tree(const std::string &dir) {
  if (dir.empty()) return;
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
}

// A fresh scratch directory under /tmp (make_temp_dir), removed with
// everything below it when the value goes out of scope.
struct TempDir {
  std::string path;
  explicit TempDir(const char *prefix = "tavo_test.") : path(make_temp_dir(prefix)) {}
  ~TempDir() { remove_tree(path); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
};

}  // namespace tavo_test
