// The malware directory's names in a sorted array of digests, read with
// readdir and looked up by binary search. Only the request-start refresh
// (and the setting) read the directory; inside a check, a directory found
// changed makes the lookups ask the directory itself, which allocates
// nothing, until the next request start.
//
// Like the rest of the library's process-wide state, the set takes no lock:
// the library is called one call at a time per process.

#include "engine/mark_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tavo {

namespace {

constexpr size_t kDigestLen = 32;
constexpr size_t kNameLen = 2 * kDigestLen;

// One name of the directory: the digest its 64 hex characters spell.
struct MarkName {
  unsigned char digest[kDigestLen];
  bool verify;  // a symbolic link or an entry of unknown type
};

// The directory's status when its names were read.
struct DirStamp {
  dev_t dev;
  ino_t ino;
  struct timespec mtime;
  struct timespec ctime;
  off_t size;
};

// A set read from the directory open as fd.
struct MarkSet {
  int fd;
  DirStamp stamp;
  bool unsettled;  // the directory had changed just before it was read
  size_t count;
  MarkName *names;  // sorted by digest, malloc'd
};

// All of this module's state.
struct mark_names_state {
  MarkSet *set;           // null: none held
  int fd;                 // the descriptor the set is for
  bool stale;             // the directory changed since: ask it
  int64_t last_check_ns;  // monotonic time of the last look at the directory
};

mark_names_state g_names = {.set = nullptr, .fd = -1, .stale = false, .last_check_ns = 0};

int64_t coarse_ns(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t ns_of(const struct timespec &ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

DirStamp stamp_of(const struct stat &st) {
  return DirStamp{.dev = st.st_dev, .ino = st.st_ino, .mtime = st.st_mtim, .ctime = st.st_ctim,
                  .size = st.st_size};
}

bool same_stamp(const DirStamp &a, const DirStamp &b) {
  return a.dev == b.dev && a.ino == b.ino && ns_of(a.mtime) == ns_of(b.mtime) &&
         ns_of(a.ctime) == ns_of(b.ctime) && a.size == b.size;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes a name of exactly 64 lowercase hex characters into digest; false
// for any other name (no path hash spells it, so it can never be a mark).
bool decode_name(const char *name, unsigned char *digest) {
  if (strnlen(name, kNameLen + 1) != kNameLen) return false;
  for (size_t i = 0; i < kDigestLen; ++i) {
    int hi = hex_value(name[2 * i]), lo = hex_value(name[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    digest[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

bool digest_less(const MarkName &a, const MarkName &b) { return memcmp(a.digest, b.digest, kDigestLen) < 0; }

void free_set(MarkSet *s) {
  if (s == nullptr) return;
  free(s->names);
  free(s);
}

// Reads the names of the directory open as fd. Null on any failure.
MarkSet *read_set(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return nullptr;
  DIR *dir = fdopendir(own);
  if (dir == nullptr) {
    close(own);
    return nullptr;
  }
  MarkSet *s = static_cast<MarkSet *>(malloc(sizeof(MarkSet)));
  bool ok = s != nullptr;
  if (ok) *s = MarkSet{.fd = fd, .stamp = stamp_of(st), .unsettled = false, .count = 0, .names = nullptr};
  size_t capacity = 0;
  for (struct dirent *e; ok && (e = readdir(dir)) != nullptr;) {
    MarkName n;
    if (!decode_name(e->d_name, n.digest)) continue;
    n.verify = e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
    if (s->count == capacity) {
      capacity = capacity == 0 ? 64 : 2 * capacity;
      auto *grown = static_cast<MarkName *>(realloc(s->names, capacity * sizeof(MarkName)));
      if (grown == nullptr) {
        ok = false;
        break;
      }
      s->names = grown;
    }
    s->names[s->count++] = n;
  }
  closedir(dir);
  if (!ok) {
    free_set(s);
    return nullptr;
  }
  std::sort(s->names, s->names + s->count, digest_less);
  // A change in the same clock tick as the last one would leave the stamp
  // as it is: a directory changed within the last second is read again at
  // the next refresh whatever its stamp says.
  const int64_t changed = std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
  s->unsettled = coarse_ns(CLOCK_REALTIME) - changed < 1000000000 * kMarkRecheckSeconds + 10000000;
  return s;
}

// Puts next in place of the set held and frees the old one.
void install(MarkSet *next, int fd) {
  free_set(g_names.set);
  g_names.set = next;
  g_names.fd = fd;
  g_names.stale = false;
  g_names.last_check_ns = coarse_ns(CLOCK_MONOTONIC_COARSE);
}

}  // namespace

void mark_names_load(int fd) { install(fd >= 0 ? read_set(fd) : nullptr, fd); }

void mark_names_refresh() {
  if (g_names.fd < 0) return;
  const MarkSet *s = g_names.set;
  g_names.last_check_ns = coarse_ns(CLOCK_MONOTONIC_COARSE);
  struct stat st;
  if (s != nullptr && !s->unsettled && fstat(g_names.fd, &st) == 0 && same_stamp(stamp_of(st), s->stamp)) {
    return;
  }
  install(read_set(g_names.fd), g_names.fd);
}

void mark_names_refresh_if_due() {
  const int64_t now = coarse_ns(CLOCK_MONOTONIC_COARSE);
  if (now - g_names.last_check_ns < 1000000000 * kMarkRecheckSeconds) return;
  g_names.last_check_ns = now;
  // Rereading allocates, and this runs inside a check: a changed (or not
  // yet settled) directory only sends lookups back to the directory itself
  // until the next request start reads it again.
  const MarkSet *s = g_names.set;
  if (s == nullptr || g_names.stale) return;
  struct stat st;
  if (s->unsettled || fstat(s->fd, &st) != 0 || !same_stamp(stamp_of(st), s->stamp)) g_names.stale = true;
}

MarkLookup mark_names_lookup(int fd, const unsigned char *digest) {
  const MarkSet *s = g_names.set;
  if (s == nullptr || s->fd != fd || fd < 0 || g_names.stale) {
    return MarkLookup::kUnknown;
  }
  MarkName key;
  memcpy(key.digest, digest, kDigestLen);
  const MarkName *end = s->names + s->count;
  const MarkName *at = std::lower_bound(static_cast<const MarkName *>(s->names), end, key, digest_less);
  if (at == end || memcmp(at->digest, digest, kDigestLen) != 0) return MarkLookup::kAbsent;
  return at->verify ? MarkLookup::kVerify : MarkLookup::kPresent;
}

bool mark_names_empty(int fd) {
  const MarkSet *s = g_names.set;
  return s != nullptr && fd >= 0 && s->fd == fd && s->count == 0 && !g_names.stale;
}

}  // namespace tavo
