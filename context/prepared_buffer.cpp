// The prepared buffer: a fixed table of up to 100 strings in static
// storage. Request data (at most 80 entries) is added once per request and
// fixed; dynamic data goes behind it and is dropped again by a restore
// before the next batch. Entries are copied in the manner of strncpy into
// their first 4095 bytes, so their last byte stays 0.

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
  char *entry = g_prepared.prepared_entries[g_prepared.prepared_count];
  size_t n = strnlen(s, kPreparedEntrySize - 1);
  memcpy(entry, s, n);
  memset(entry + n, 0, kPreparedEntrySize - 1 - n);
  g_prepared.prepared_count += 1;
  if (g_prepared.prepared_count > g_prepared.prepared_high) g_prepared.prepared_high = g_prepared.prepared_count;
  return 1;
}

}  // namespace

}  // namespace tavo

using tavo::g_prepared;

void tavo_clear_prepared_buffer(void) {
  // Entries at or above prepared_high are all zero already.
  memset(g_prepared.prepared_entries, 0, static_cast<size_t>(g_prepared.prepared_high) * tavo::kPreparedEntrySize);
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
