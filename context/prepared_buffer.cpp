// The prepared buffer: a fixed table of up to 100 strings in static
// storage. Request data (at most 80 entries) is added once per request and
// fixed; dynamic data goes behind it and is dropped again by a restore
// before the next batch. Entries are copied in the manner of strncpy into
// their first 4095 bytes, so their last byte stays 0. Each entry remembers
// how many of its bytes were written, so that padding and clearing touch
// only those (the rest is zero already); a caller only reads entries.

#include "context/prepared_buffer.h"

#include <cstring>

#include "tavo.h"

namespace tavo {

constinit prepared_state g_prepared{};

namespace {

// Copies s into the next entry when fewer than limit entries are in use.
int add_entry(const char *s, int limit) {
  if (s == nullptr) return 0;
  if (g_prepared.prepared_count >= limit) return -1;
  int index = g_prepared.prepared_count;
  char *entry = g_prepared.prepared_entries[index];
  size_t n = strnlen(s, kPreparedEntrySize - 1);
  size_t written = g_prepared.prepared_written[index];
  memcpy(entry, s, n);
  // strncpy's padding up to 4095 bytes: only the previous string's bytes
  // past n can be non-zero.
  if (written > n) memset(entry + n, 0, written - n);
  g_prepared.prepared_written[index] = static_cast<uint16_t>(n);
  g_prepared.prepared_count += 1;
  if (g_prepared.prepared_count > g_prepared.prepared_high) g_prepared.prepared_high = g_prepared.prepared_count;
  return 1;
}

}  // namespace

}  // namespace tavo

using tavo::g_prepared;

void tavo_clear_prepared_buffer(void) {
  // All 409600 bytes become zero: entries at or above prepared_high and the
  // bytes of each entry past what was written are zero already.
  for (int i = 0; i < g_prepared.prepared_high; ++i) {
    memset(g_prepared.prepared_entries[i], 0, g_prepared.prepared_written[i]);
    g_prepared.prepared_written[i] = 0;
  }
  g_prepared.prepared_count = 0;
  g_prepared.prepared_fixed = 0;
  g_prepared.prepared_high = 0;
}

int tavo_add_prepared_buffer_req_data(const char *s) {
  return tavo::add_entry(s, tavo::kPreparedRequestEntries);
}

void tavo_fix_prepared_buffer(void) { g_prepared.prepared_fixed = g_prepared.prepared_count; }

void tavo_restore_buffer_for_dynamic(void) { g_prepared.prepared_count = g_prepared.prepared_fixed; }

int tavo_add_prepared_buffer_dyn_data(const char *s) {
  return tavo::add_entry(s, tavo::kPreparedEntries);
}

int tavo_is_prepared_buffer_fixed(void) { return g_prepared.prepared_fixed; }

int tavo_prepared_buffer_length(void) { return g_prepared.prepared_count; }

const char *tavo_prepared_buffer_get(int index) {
  if (index < 0 || index >= g_prepared.prepared_count) return nullptr;
  return g_prepared.prepared_entries[index];
}
