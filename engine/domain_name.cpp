// The host part of a URL-like parameter value, cut out in place into the
// caller's 256-byte buffer without allocation. Short values are copied with
// strncpy semantics over 255 bytes (padding with NULs), which leaves the
// buffer's last byte as the caller cleared it; the host itself is copied and
// terminated, leaving later bytes as they were.

#include <cstring>

#include "engine/heuristics.h"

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
  if (strncmp(host, "www.", 4) == 0) host += 4;
  size_t n = strcspn(host, ":/");
  if (n > kCopy) n = kCopy;
  memcpy(dst, host, n);
  dst[n] = '\0';
}
