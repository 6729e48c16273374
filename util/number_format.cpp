// Number formatting. Values of 0 or less come out as "0": the callers format
// only counts, identifiers and sizes. A base outside 2..36 is a caller bug;
// it writes an empty string rather than dividing by zero or looping forever.

#include "util/number_format.h"

#include <algorithm>

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

int format_positive(int64_t value, char *out, int64_t base) {
  if (value <= 0) {
    out[0] = '0';
    out[1] = '\0';
    return 1;
  }
  if (base < 2 || base > 36) {
    out[0] = '\0';
    return 0;
  }
  int n = 0;
  while (value > 0) {
    out[n++] = kDigits[value % base];
    value /= base;
  }
  out[n] = '\0';
  std::reverse(out, out + n);
  return n;
}

}  // namespace

int tavo_itoa(int value, char *out, int base) { return format_positive(value, out, base); }

int tavo_ltoa(int64_t value, char *out, int64_t base) { return format_positive(value, out, base); }

int tavo_lltoa(int64_t value, char *out, int64_t base) { return format_positive(value, out, base); }

uint64_t tavo_hex(uint64_t value, char *out) {
  int digits = 0;
  for (uint64_t v = value; v != 0; v >>= 4) ++digits;
  for (int i = 0; i < digits; ++i) out[i] = kDigits[(value >> (4 * (digits - 1 - i))) & 0xf];
  out[digits] = '\0';
  return static_cast<uint64_t>(digits);
}
