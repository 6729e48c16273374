// The host part of a URL-like parameter value, cut out in place into the
// caller's 256-byte buffer without allocation. Short values are copied with
// strncpy semantics over 255 bytes (padding with NULs), which leaves the
// buffer's last byte as the caller cleared it; the host itself is copied and
// terminated, leaving later bytes as they were.
//
// The host is given as DNS compares names, so that one rule written for a
// domain holds for every spelling of it: user information (whatever precedes
// the last "@" of the authority: "x@evil.example", a mail recipient, or
// "http://u:p@evil.example/") is dropped, letters are lower-cased, a leading
// "www." in any case and a trailing dot are dropped, and the authority ends
// at "/", "?" or "#" as well as the port's ":". Domain rules are therefore
// written in lower case.

#include <strings.h>

#include <cstring>

#include "engine/heuristics.h"

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void tavo_extract_domain_name(const char *value, char *dst) {
  constexpr size_t kCopy = tavo::kDomainBufferSize - 1;
  if (value == nullptr) value = "";
  size_t len = strlen(value);
  if (len <= 3) {  // also the empty value: dst's first 255 bytes become 0
    strncpy(dst, value, kCopy);
    return;
  }
  const char *host = value;
  if (const char *scheme_end = strstr(value, "://")) host = scheme_end + 3;
  size_t rest = len - static_cast<size_t>(host - value);
  if (rest <= 3) {
    strncpy(dst, host, kCopy);
    return;
  }
  const size_t authority = strcspn(host, "/?#");
  if (const void *at = memrchr(host, '@', authority)) host = static_cast<const char *>(at) + 1;
  if (strncasecmp(host, "www.", 4) == 0) host += 4;
  size_t n = strcspn(host, ":/?#");
  if (n > kCopy) n = kCopy;
  for (size_t i = 0; i < n; ++i) dst[i] = ascii_lower(host[i]);
  while (n > 0 && dst[n - 1] == '.') --n;
  dst[n] = '\0';
}
