// Path normalisation works on fixed 4096-byte areas on the stack and never
// allocates. The rules look only at a slash and the characters after it, so
// a trailing "/." or "/.." and a leading "." or ".." of a relative path are
// copied unchanged.
//
// Output that would grow past 4095 characters fails the whole normalisation,
// whether or not more input follows: the area never holds an unterminated or
// silently shortened path.

#include "util/path.h"

#include "util/real_path.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using tavo::kPathMax;

char *tavo_resolve_path(const char *input, char *out) {
  size_t len = 0;
  const char *p = input;
  while (*p != '\0') {
    if (p[0] == '/') {
      if (p[1] == '/') {
        ++p;
        continue;
      }
      if (p[1] == '\0' && len > 0) break;
      if (p[1] == '.' && p[2] == '/') {
        p += 2;
        continue;
      }
      if (p[1] == '.' && p[2] == '.' && p[3] == '/') {
        while (len > 0 && out[len - 1] != '/') --len;
        if (len > 0) --len;  // the slash before the removed component
        p += 3;
        continue;
      }
    }
    if (len + 1 >= kPathMax) {
      out[len] = '\0';
      return nullptr;
    }
    out[len++] = *p++;
  }
  out[len] = '\0';
  return out;
}

size_t tavo::normal_path_length(const char *path) {
  const char *p = path;
  for (;;) {
    const char *slash = strchr(p, '/');
    if (slash == nullptr) return static_cast<size_t>(p - path) + strlen(p);
    const char next = slash[1];
    if (next == '/') return SIZE_MAX;
    if (next == '\0') return slash == path ? 1 : SIZE_MAX;
    if (next == '.' && (slash[2] == '/' || (slash[2] == '.' && slash[3] == '/'))) return SIZE_MAX;
    p = slash + 1;
  }
}

namespace {

// Copies src into dst cut to dst_size - 1 characters, NUL-padded to dst_size.
void copy_bounded(char *dst, const char *src, int dst_size) {
  strncpy(dst, src, static_cast<size_t>(dst_size) - 1);
  dst[dst_size - 1] = '\0';
}

// Shared first steps of both builders: leaves the lexical form of path in
// work (kPathMax bytes) and returns it, or null on failure. join is a second
// work area. An absolute path that cannot be normalised is used as given,
// which may exceed kPathMax, so the result pointer may be path itself.
const char *lexical_form(const char *path, const char *base_dir, char *work, char *join) {
  if (path[0] == '/') {
    if (tavo_resolve_path(path, work) != nullptr) return work;
    return path;
  }
  if (tavo_resolve_path(base_dir != nullptr ? base_dir : "", join) == nullptr) return nullptr;
  size_t len = strlen(join);
  if (len > 0 && len + 1 < kPathMax) join[len++] = '/';
  size_t room = kPathMax - 1 - len;
  size_t add = strnlen(path, room);
  memcpy(join + len, path, add);
  join[len + add] = '\0';
  return tavo_resolve_path(join, work);
}

}  // namespace

char *tavo_realpath_local(const char *path, const char *base_dir, char *dst, int dst_size) {
  if (path == nullptr || dst == nullptr || dst_size < 1) return nullptr;
  char work[kPathMax];
  char join[kPathMax];
  const char *lexical = lexical_form(path, base_dir, work, join);
  if (lexical == nullptr) return nullptr;
  copy_bounded(dst, lexical, dst_size);
  return dst;
}

int tavo_translate_to_real_path(const char *path, const char *base_dir, char *dst, int dst_size) {
  if (path == nullptr || dst == nullptr || dst_size < 1) return 1;
  char work[kPathMax];
  char join[kPathMax];
  const char *lexical = lexical_form(path, base_dir, work, join);
  if (lexical == nullptr) return 1;
  copy_bounded(dst, lexical, dst_size);
  if (!tavo::canonical_path(dst, join)) return 1;
  copy_bounded(dst, join, dst_size);
  return 0;
}
