// Counts the file-system calls of mark tests by interposing the calls a test
// could make: none without a malware directory or with an empty one, none
// for a path whose mark is a plain entry, and only the link check for an
// unmarked path.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/file_marks.h"

#include <string>

namespace {

using tavo::kPathHashLen;

int g_fs_calls = 0;

template <typename Fn>
Fn next_symbol(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fstatat(int fd, const char *path, struct stat *st, int flags) {
  ++g_fs_calls;
  static auto real = next_symbol<int (*)(int, const char *, struct stat *, int)>("fstatat");
  return real(fd, path, st, flags);
}

int lstat(const char *path, struct stat *st) {
  ++g_fs_calls;
  static auto real = next_symbol<int (*)(const char *, struct stat *)>("lstat");
  return real(path, st);
}

ssize_t readlink(const char *path, char *buf, size_t size) {
  ++g_fs_calls;
  static auto real = next_symbol<ssize_t (*)(const char *, char *, size_t)>("readlink");
  return real(path, buf, size);
}

}  // extern "C"

namespace {

TEST(DangerMarksFsAccess, NoDirectoryMeansNoFileSystemCalls) {
  tavo::file_marks_reset_state();
  char tmpl[] = "/tmp/tavo-fs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  tavo_set_malware_directory_config(tmpl);
  const int fd = tavo::malware_directory_fd();

  // An empty directory: nothing can be marked, nothing is asked.
  g_fs_calls = 0;
  EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit("/etc/passwd"), 0);
  EXPECT_EQ(g_fs_calls, 0);

  // A plain mark is found in the names held; an unmarked path costs only
  // the check whether it is a link (which is where the interposition shows
  // that it works at all).
  char name[kPathHashLen];
  tavo_make_sha256_ex("/etc/group", 10, name);
  const std::string mark = dir + "/" + std::string(name, kPathHashLen);
  int m = open(mark.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(m, 0);
  close(m);
  tavo::file_marks_request_start();
  g_fs_calls = 0;
  EXPECT_EQ(tavo_check_if_file_marked_as_danger("group", "/etc/x", fd), 1);
  EXPECT_EQ(g_fs_calls, 0);
  EXPECT_EQ(tavo_check_if_file_marked_as_danger("passwd", "/etc/x", fd), 0);
  EXPECT_EQ(g_fs_calls, 1);  // the readlink; /etc/passwd is no link

  tavo_set_malware_directory_config(nullptr);
  g_fs_calls = 0;
  EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit("/etc/passwd"), 0);
  EXPECT_EQ(tavo_check_if_file_marked_as_danger("/etc/passwd", "/etc/x", -1), 0);
  EXPECT_EQ(tavo_check_if_file_marked_as_danger("passwd", "/etc/x", tavo::malware_directory_fd()), 0);
  EXPECT_EQ(g_fs_calls, 0);
  unlink(mark.c_str());
  rmdir(tmpl);
}

}  // namespace
