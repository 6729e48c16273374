// See real_path.h. The open asks for a path descriptor only (O_PATH): it
// needs no permission on the file itself, opens no device and never
// blocks, and it is closed at once.

#include "util/real_path.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tavo {

namespace {

// True when path is absolute and every component is a plain name: no ".",
// no "..", no empty component (doubled or trailing "/"). The root alone
// counts.
bool is_plain_absolute(const char *path) {
  if (path[0] != '/') return false;
  if (path[1] == '\0') return true;
  for (const char *p = path; *p != '\0';) {
    // p is at a "/": the component runs to the next "/" or the end.
    const char *name = p + 1;
    const char *end = strchrnul(name, '/');
    size_t len = static_cast<size_t>(end - name);
    if (len == 0) return false;
    if (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.'))) return false;
    p = end;
  }
  return true;
}

enum class LinkFree { kYes, kNoSuchFile, kAskRealpath };

// All of this module's state.
struct real_path_state {
  // Set once the kernel said it has no such open (older than 5.6, or a
  // filter refused it as unknown): realpath alone from then on, with no
  // failing call in front of it.
  bool no_openat2;
};

real_path_state g_real_path = {.no_openat2 = false};

// Asks the kernel to walk path refusing every symbolic link.
LinkFree walk_without_links(const char *path) {
#ifdef SYS_openat2
  if (g_real_path.no_openat2) return LinkFree::kAskRealpath;
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  if (fd >= 0) {
    close(static_cast<int>(fd));
    return LinkFree::kYes;
  }
  if (errno == ENOENT || errno == ENOTDIR) return LinkFree::kNoSuchFile;
  if (errno == ENOSYS) g_real_path.no_openat2 = true;
#else
  (void)path;
#endif
  return LinkFree::kAskRealpath;
}

}  // namespace

bool canonical_path(const char *path, char (&out)[kPathMax]) {
  if (strnlen(path, kPathMax) < kPathMax && is_plain_absolute(path)) {
    switch (walk_without_links(path)) {
      case LinkFree::kYes: {
        size_t len = strlen(path);
        memcpy(out, path, len + 1);
        return true;
      }
      case LinkFree::kNoSuchFile:
        return false;
      case LinkFree::kAskRealpath:
        break;
    }
  }
  // realpath writes at most PATH_MAX (4096) bytes, the size of out.
  return realpath(path, out) != nullptr;
}

}  // namespace tavo
