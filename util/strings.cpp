// Small string helpers shared by the library. All but tavo_my_strtrim work
// in caller-provided storage.

#include "util/strings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

char *tavo_my_strtrim(const char *s) {
  const char *begin = s;
  while (*begin != '\0' && isspace(static_cast<unsigned char>(*begin))) ++begin;
  const char *end = begin + strlen(begin);
  while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) --end;
  size_t len = static_cast<size_t>(end - begin);
  char *copy = static_cast<char *>(malloc(len + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, begin, len);
  copy[len] = '\0';
  return copy;
}

void tavo_strnadd(char *buf, const char *src, uint64_t src_len, uint64_t size,
                  uint64_t *free_bytes) {
  uint64_t room = *free_bytes;
  if (room > size) return;  // a count that points before buf: write nothing
  uint64_t n = src_len < room ? src_len : room;
  char *at = buf + (size - room);
  memcpy(at, src, n);
  *free_bytes = room - n;
  if (*free_bytes > 0) at[n] = '\0';
}

int tavo_has_prefix(const char *s, const char *prefix) {
  if (s == nullptr || prefix == nullptr) return -1;
  return strncmp(s, prefix, strlen(prefix)) == 0 ? 1 : 0;
}
