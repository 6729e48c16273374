// Danger marks: a file is marked when the malware directory holds an entry
// (of any type, reached through a symbolic link if it is one) named by the
// SHA-256 of the file's absolute path, in lowercase hex.
//
// The mark test treats the path it is given as outside input: the path only
// ever becomes a hash name looked up with fstatat relative to the directory
// descriptor (a name without "/", so the lookup cannot leave the directory),
// or a path given to readlink. It is never opened or executed.
//
// Costs: one hash and one lookup of the hash in the directory's names held
// in memory (mark_names.h); one readlink (which fails for anything but a
// link, so it stands for the lstat as well) only when no mark was found and
// the directory holds any name at all; a fstatat only for a mark
// that is a symbolic link. Only one level of symbolic link is followed.
//
// How soon a change of the directory takes effect: its names are read when
// the setting is made, and read again when the directory changed, checked
// at every request start (file_marks_request_start, from the request-start
// check). Between request starts, the first test a second or more after
// the last check looks at the directory's status, and once it changed the
// tests ask the directory itself (fstatat, as without the names) until the
// next request start. So a mark added while a request runs is seen from
// the next request on, and within about a second in a long-running one.
//
// The tests use only stack storage; the setting and descriptor are
// process-wide and set during configuration, before checks run.

#include "engine/file_marks.h"

#include <fcntl.h>
#include <libgen.h>
// SHA256_Init/Update/Final are marked deprecated in OpenSSL 3 in favour of
// the EVP interface, which allocates per digest.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "engine/mark_names.h"
#include "util/path.h"

namespace {

using tavo::kPathHashLen;
using tavo::kPathMax;

// All of this module's state.
struct file_marks_state {
  const char *directory = nullptr;  // the caller's pointer, not copied
  int fd = -1;
};

file_marks_state g_marks;

// Writes the SHA-256 digest of the len bytes at data to digest. The
// low-level interface hashes in the caller's context: the one-shot SHA256()
// of OpenSSL 3 fetches its algorithm and allocates on every call, and this
// runs on the check path of every hooked call.
void sha256_of(const void *data, uint64_t len, unsigned char (&digest)[SHA256_DIGEST_LENGTH]) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data, len);
  SHA256_Final(digest, &ctx);
}

// Writes digest as 64 lowercase hex characters (no terminator) to out.
void hex_of(const unsigned char (&digest)[SHA256_DIGEST_LENGTH], char *out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof digest; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
}

// True when the malware directory d holds an entry named by path's hash.
// The names read into memory answer without a system call; the directory
// itself is asked when they cannot (no names held for d) or when the entry
// is a symbolic link, which is a mark only while it reaches an entry.
bool has_mark(int d, const char *path) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  sha256_of(path, strlen(path), digest);
  tavo::MarkLookup known = tavo::mark_names_lookup(d, digest);
  if (known == tavo::MarkLookup::kAbsent) return false;
  if (known == tavo::MarkLookup::kPresent) return true;
  char name[kPathHashLen + 1];
  hex_of(digest, name);
  name[kPathHashLen] = '\0';
  struct stat st;
  return fstatat(d, name, &st, 0) == 0;
}

// Leaves in dir the directory that resolves a relative link target found at
// resolved: resolved cut at its last "/", or "/" when that leaves nothing.
void link_directory(const char *resolved, char (&dir)[kPathMax]) {
  const char *slash = strrchr(resolved, '/');
  size_t len = slash == nullptr ? 0 : static_cast<size_t>(slash - resolved);
  if (len == 0) {
    strcpy(dir, "/");
    return;
  }
  memcpy(dir, resolved, len);
  dir[len] = '\0';
}

}  // namespace

namespace tavo {

const char *malware_directory_setting() { return g_marks.directory; }

int malware_directory_fd() { return g_marks.fd; }

void file_marks_reset_state() { tavo_set_malware_directory_config(nullptr); }

void file_marks_request_start() { mark_names_refresh(); }

}  // namespace tavo

void tavo_make_sha256_ex(const void *data, uint64_t len, char *out) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  sha256_of(data, data == nullptr ? 0 : len, digest);
  hex_of(digest, out);
}

void tavo_set_malware_directory_config(const char *path) {
  g_marks.directory = path;
  if (g_marks.fd >= 0) close(g_marks.fd);
  g_marks.fd = -1;
  if (path == nullptr || path[0] == '\0') {
    tavo::mark_names_load(-1);
    return;
  }
  // Close-on-exec: the descriptor has no business in programs the PHP
  // process runs.
  g_marks.fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  tavo::mark_names_load(g_marks.fd);
}

int tavo_check_if_file_marked_as_danger(const char *path, const char *base_file, int dir_fd) {
  if (dir_fd < 0 || path == nullptr) return 0;
  if (dir_fd == g_marks.fd) {
    tavo::mark_names_refresh_if_due();
    // Every mark found below is a name of the directory: with none, nothing
    // is marked, and the path need not even be resolved.
    if (tavo::mark_names_empty(dir_fd)) return 0;
  }

  char base_dir[kPathMax];
  strncpy(base_dir, base_file != nullptr ? base_file : "", kPathMax - 1);
  base_dir[kPathMax - 1] = '\0';
  const char *dir = dirname(base_dir);  // points into base_dir or at "."

  char resolved[kPathMax];
  if (tavo_realpath_local(path, dir, resolved, sizeof resolved) == nullptr) return 0;
  if (has_mark(dir_fd, resolved)) return 1;

  // One-level link rule. readlink alone answers both questions, whether
  // the path is a symbolic link and where it points: it fails (EINVAL) for
  // anything that is not a link and for a path whose own status cannot be
  // read.
  char target[kPathMax];
  ssize_t n = readlink(resolved, target, kPathMax - 1);
  if (n <= 0) return 0;
  target[n] = '\0';

  // An absolute target is hashed as it stands, without normalisation.
  if (target[0] == '/') return has_mark(dir_fd, target) ? 1 : 0;

  char link_dir[kPathMax];
  link_directory(resolved, link_dir);
  char target_resolved[kPathMax];
  if (tavo_realpath_local(target, link_dir, target_resolved, sizeof target_resolved) == nullptr) return 0;
  return has_mark(dir_fd, target_resolved) ? 1 : 0;
}

int tavo_precheck_params_for_inclusion_rinit(const char *path) {
  if (g_marks.directory == nullptr || path == nullptr) return 0;
  if (strstr(path, "index.php") != nullptr) return 0;
  return tavo_check_if_file_marked_as_danger(path, path, g_marks.fd) != 0 ? 1 : 0;
}
