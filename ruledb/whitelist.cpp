// Reading and testing rules whitelist files (versions 3 and 4; the record
// layouts are in whitelist.h).
//
// A name that is not terminated inside its field (or a v4 key of length 0)
// is damaged: that record is skipped, so no name is ever read past its
// record. A buffer that cannot be grown loads nothing.

#include "ruledb/whitelist.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "containers/typed_map.h"
#include "context/current_script.h"
#include "util/unaligned.h"

const char *STR_WL_CORRUPTED = "warning: rules whitelist file might be corrupted\n";
const char *STR_WL_INCOMPATIBLE = "error: incompatible rules whitelist file %lu\n";

namespace {

// All of this module's state. buffer is static_buffer until a file needs
// more; capacity is buffer's size.
struct whitelist_state {
  unsigned char *buffer;
  int capacity;
  uint32_t api_version;  // of the file read last
  const void *global;    // the entry for every script, or null
  unsigned char static_buffer[tavo::kWhitelistStaticCapacity];
};

whitelist_state g_wl = {
    .buffer = g_wl.static_buffer,
    .capacity = tavo::kWhitelistStaticCapacity,
    .api_version = tavo::kWhitelistV3,
    .global = nullptr,
    .static_buffer = {},
};

uint32_t id_at(const unsigned char *ids, size_t i) { return tavo::load_at<uint32_t>(ids + 4 * i); }

bool any_nonzero(const unsigned char *ids, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (id_at(ids, i) != 0) return true;
  }
  return false;
}

// Binary search of rule_id among n ids sorted in descending order.
bool find_descending(const unsigned char *ids, size_t n, uint32_t rule_id) {
  size_t lo = 0;
  size_t hi = n;
  while (lo < hi) {
    size_t probe = (lo + hi) / 2;
    uint32_t id = id_at(ids, probe);
    if (id == rule_id) return true;
    if (id > rule_id) {
      lo = probe + 1;
    } else {
      hi = probe;
    }
  }
  return false;
}

// Writes a record's dump lines: the name, then either "[]" or the padding
// line and the ids in file order (v3 skips zero ids).
void dump_record(int fd, const char *name, const unsigned char *ids, size_t n, bool empty,
                 bool skip_zero) {
  if (fd < 0) return;
  if (empty) {
    dprintf(fd, "\"%s\": []\n", name);
    return;
  }
  dprintf(fd, "\"%s\":\n", name);
  if (reinterpret_cast<uintptr_t>(ids) % 4 == 0) {
    dprintf(fd, "# rules padding ok [%p]\n", static_cast<const void *>(ids));
  } else {
    dprintf(fd, "# rules bad padding warning [%p]\n", static_cast<const void *>(ids));
  }
  for (size_t i = 0; i < n; ++i) {
    uint32_t id = id_at(ids, i);
    if (id != 0 || !skip_zero) dprintf(fd, "- %u\n", id);
  }
}

// Files one record: the first empty-named record with a non-zero id becomes
// the global entry, every other goes into the map under its name.
void add_record(typed_map *map, const char *name, const void *entry, unsigned char *ids,
                size_t n, bool nonzero) {
  if (nonzero) qsort(ids, n, 4, tavo::tavo_wl_item_comp);
  if (name[0] == '\0' && g_wl.global == nullptr && nonzero) {
    g_wl.global = entry;
    return;
  }
  tavo::typed_map_set(map, name, const_cast<void *>(entry));
}

void parse_v3(typed_map *map, unsigned char *data, size_t size, int fd) {
  if (size == 0 || size % tavo::kWhitelistV3RecordSize != 0) return;
  for (size_t at = 0; at < size; at += tavo::kWhitelistV3RecordSize) {
    const char *name = reinterpret_cast<const char *>(data + at + tavo::kWhitelistV3KeyOffset);
    if (memchr(name, '\0', tavo::kWhitelistV3KeySize) == nullptr) continue;
    unsigned char *ids = data + at + tavo::kWhitelistV3IdsOffset;
    bool nonzero = any_nonzero(ids, tavo::kWhitelistV3Ids);
    dump_record(fd, name, ids, tavo::kWhitelistV3Ids, !nonzero, true);
    add_record(map, name, ids, ids, tavo::kWhitelistV3Ids, nonzero);
  }
}

void parse_v4(typed_map *map, unsigned char *data, size_t size, int fd) {
  size_t at = 0;
  while (true) {
    const size_t key_at = at + tavo::kWhitelistV4KeyLengthSize;
    if (key_at >= size) break;  // key start must lie before the end
    uint16_t key_length;
    memcpy(&key_length, data + at, sizeof key_length);
    size_t count_at = key_at + key_length;
    if (count_at + tavo::kWhitelistV4CountSize >= size) break;  // count byte and the byte after it
    size_t n = data[count_at];
    size_t end = count_at + tavo::kWhitelistV4CountSize + tavo::kWhitelistIdSize * n;
    if (end > size) break;
    const char *name = reinterpret_cast<const char *>(data + key_at);
    unsigned char *count = data + count_at;
    unsigned char *ids = count + tavo::kWhitelistV4CountSize;
    at = end;
    if (key_length == 0 || name[key_length - 1] != '\0') continue;
    bool nonzero = any_nonzero(ids, n);
    dump_record(fd, name, ids, n, n == 0, false);
    add_record(map, name, count, ids, n, nonzero);
  }
}

// Makes the buffer hold at least size bytes; false (static buffer back in
// place) when the larger buffer cannot be had.
bool reserve(size_t size) {
  if (size < static_cast<size_t>(g_wl.capacity)) return true;
  tavo_free_wl_buffer();
  if (size > 0x7fffffff) return false;
  auto *bigger = static_cast<unsigned char *>(malloc(size));
  if (bigger == nullptr) return false;
  g_wl.buffer = bigger;
  g_wl.capacity = static_cast<int>(size);
  return true;
}

}  // namespace

namespace tavo {

uint32_t whitelist_api_version() { return g_wl.api_version; }

const void *global_whitelist() { return g_wl.global; }

int tavo_wl_item_comp(const void *a, const void *b) {
  uint32_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  if (x < y) return 1;
  if (x > y) return -1;
  return 0;
}

bool entry_whitelists(const void *entry, uint32_t rule_id) {
  const auto *p = static_cast<const unsigned char *>(entry);
  if (g_wl.api_version == kWhitelistV3) {
    if (id_at(p, 0) == 0) return true;
    return find_descending(p, kWhitelistV3Ids, rule_id);
  }
  if (g_wl.api_version == kWhitelistV4) {
    size_t n = p[0];
    if (n == 0) return false;
    if (id_at(p + 1, 0) == 0) return true;
    return find_descending(p + 1, n, rule_id);
  }
  return false;
}

bool global_whitelists(uint32_t rule_id) {
  const auto *p = static_cast<const unsigned char *>(g_wl.global);
  if (p == nullptr) return false;
  if (g_wl.api_version == kWhitelistV3) return find_descending(p, kWhitelistV3Ids, rule_id);
  if (g_wl.api_version == kWhitelistV4) return p[0] != 0 && find_descending(p + 1, p[0], rule_id);
  return false;
}

}  // namespace tavo

void tavo_read_whitelist_from_file2(typed_map *map, const char *path, int dump_fd) {
  FILE *in = fopen(path, "rb");
  if (in == nullptr) return;
  if (dump_fd >= 0) dprintf(dump_fd, "---\n");
  struct stat st;
  if (stat(path, &st) != 0) {
    fclose(in);
    return;
  }
  size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (reserve(size)) {
    memset(g_wl.buffer, 0, tavo::kWhitelistVersionSize);
    size_t got = size > 0 ? fread(g_wl.buffer, 1, size, in) : 0;
    if (got > 0) {
      memcpy(&g_wl.api_version, g_wl.buffer, sizeof g_wl.api_version);
      if (dump_fd >= 0) dprintf(dump_fd, "# API_VER: %u\n", g_wl.api_version);
      unsigned char *data = g_wl.buffer + tavo::kWhitelistVersionSize;
      size_t data_size = got > tavo::kWhitelistVersionSize ? got - tavo::kWhitelistVersionSize : 0;
      if (g_wl.api_version == tavo::kWhitelistV3) parse_v3(map, data, data_size, dump_fd);
      if (g_wl.api_version == tavo::kWhitelistV4) parse_v4(map, data, data_size, dump_fd);
    }
  }
  if (dump_fd >= 0) dprintf(dump_fd, "...\n");
  fclose(in);
}

void tavo_read_whitelist_from_file(typed_map *map, const char *path) {
  tavo_read_whitelist_from_file2(map, path, -1);
}

int tavo_is_file_white_listed(uint32_t rule_id) {
  const void *script = tavo::g_script.script_whitelist;
  if (script != nullptr && tavo::entry_whitelists(script, rule_id)) return 1;
  return tavo::global_whitelists(rule_id) ? 1 : 0;
}

void tavo_free_rules_whitelist(typed_map *map) {
  if (map == nullptr) return;
  if (tavo::typed_map_is_zero(map)) return;
  // The map may lie unaligned inside a restored region: no member access.
  map_deinit_(reinterpret_cast<map_header *>(map));
  g_wl.global = nullptr;
  memset(map, 0, sizeof *map);
}

void tavo_free_wl_buffer(void) {
  if (g_wl.buffer == g_wl.static_buffer) return;
  free(g_wl.buffer);
  g_wl.buffer = g_wl.static_buffer;
  g_wl.capacity = tavo::kWhitelistStaticCapacity;
}
