// The name tests on their own, the sanitising environment reader and the
// text checksum.

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "context/env_names.h"
#include "tavo.h"

namespace {

// True when value is non-empty and every byte is alphanumeric in the current
// locale, '-' or '_'.
bool is_plain_token(const char *value) {
  if (*value == '\0') return false;
  for (const char *p = value; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Returns a malloc'd copy including the terminator, or null when memory runs out; the copy belongs
// to the caller.
char *copy_string(const char *s) {
  size_t len = strlen(s);
  char *copy = static_cast<char *>(malloc(len + 1));
  if (copy != nullptr) memcpy(copy, s, len + 1);
  return copy;
}

}  // namespace

const char *tavo_env_filter_check(const char *name, uint32_t length) {
  return tavo::kept_env_name(name, length);
}

// The scan ends at '=', NUL or length, so "HTTP_HOST=x" with length 11 tests the 9-byte name
// "HTTP_HOST". A negative length leaves name_len 0, which kept_env_name rejects.
int tavo_need_save_env_variable(const char *entry, int length) {
  size_t name_len = 0;
  while (static_cast<int64_t>(name_len) < length && entry[name_len] != '\0' && entry[name_len] != '=')
    ++name_len;
  return tavo::kept_env_name(entry, name_len) != nullptr ? 1 : 0;
}

char *tavo_getenv(const char *name, const char *default_value) {
  if (name == nullptr || *name == '\0') return nullptr;
  const char *value = getenv(name);
  // A set but unclean value is treated like an unset one; the default is then copied without the
  // token test.
  if (value != nullptr && is_plain_token(value)) return copy_string(value);
  if (default_value == nullptr || *default_value == '\0') return nullptr;
  return copy_string(default_value);
}

uint32_t tavo_env_gencrc(const char *text) {
  uint32_t r = 0xFFFFFFFFu;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
    // The low byte runs as an 8-bit CRC with polynomial 0x31, while bits shifted out of it stay in
    // the upper bytes. Empty text returns 0xFFFFFFFF.
    r = (r & ~0xFFu) | ((r ^ *p) & 0xFFu);
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80u) != 0 ? (r << 1) ^ 0x31u : r << 1;
  }
  return r;
}
