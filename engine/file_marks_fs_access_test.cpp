// Checks that a mark test without a malware directory touches no file: the
// file-system calls the test could make are interposed and counted.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/file_marks.h"

namespace {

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
  // Make sure the interposition works at all: a configured directory stats.
  char tmpl[] = "/tmp/tavo-fs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  tavo_set_malware_directory_config(tmpl);
  g_fs_calls = 0;
  EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit("/etc/passwd"), 0);
  EXPECT_GT(g_fs_calls, 0);

  tavo_set_malware_directory_config(nullptr);
  g_fs_calls = 0;
  EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit("/etc/passwd"), 0);
  EXPECT_EQ(tavo_check_if_file_marked_as_danger("/etc/passwd", "/etc/x", -1), 0);
  EXPECT_EQ(tavo_check_if_file_marked_as_danger("passwd", "/etc/x", tavo::malware_directory_fd()), 0);
  EXPECT_EQ(g_fs_calls, 0);
  rmdir(tmpl);
}

}  // namespace
