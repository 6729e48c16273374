// The per-script rules cache.
//
// Invariants: a cache value is an entry pointer or kNoRules, set on a
// name's first question and kept until the reset; a memo's result is a
// cache value (or null) of the question it last answered. Rule files are
// read from the fixed directory only; a base name that does not fit a
// 4096-byte path with its suffix is treated as absent.
//
// The script index is looked up with the ordinary map operations, which
// follow the stored addresses as they are. The dump's checksum only tells
// an intact file from a damaged one, so an index region is walked once when
// it is loaded: the map, its bucket array, every node with its key and
// every value string must lie inside the region, or no index is loaded.

#include "ruledb/script_rules.h"

#include <cstdlib>
#include <cstring>

#include "containers/map_layout.h"
#include "containers/typed_map.h"
#include "ruledb/paths.h"
#include "shared-storage/dump_key.h"

namespace {

// Cache value of a name that has no rules.
void *const kNoRules = reinterpret_cast<void *>(~uintptr_t{0});

constexpr uint64_t kPathSize = 4096;

struct memo {
  const void *token;
  void *result;
};

struct script_rules_state {
  typed_map cache;
  memo star;
  memo script;
  void *index_region;
  void (*index_release)(void *region);
  typed_map *index;
};

script_rules_state g_rules = {
    .cache = {},
    .star = {.token = nullptr, .result = nullptr},
    .script = {.token = nullptr, .result = nullptr},
    .index_region = nullptr,
    .index_release = free,
    .index = nullptr,
};

// Builds directory + base + suffix in path (kPathSize bytes); false when it
// does not fit whole.
bool rule_file_path(char *path, const char *base, const char *suffix) {
  memset(path, 0, kPathSize);
  uint64_t free_bytes = kPathSize;
  const char *parts[] = {tavo::kScriptRulesDir, base, suffix};
  for (const char *part : parts) {
    uint64_t len = strlen(part);
    if (len >= free_bytes) return false;  // keep room for the terminator
    tavo_strnadd(path, part, len, kPathSize, &free_bytes);
  }
  return true;
}

// Restores the rule file of base: the prepared form first, then the dump
// file. Returns a new entry, or null.
tavo::script_rules_entry *restore_rule_file(const char *base) {
  char path[kPathSize];
  void *region = nullptr;
  void (*release)(void *) = nullptr;
  if (rule_file_path(path, base, ".sruledump")) {
    region = brp_restore_mmap_dump(path, &release);
    if (region != nullptr) {
      auto *list = static_cast<rule_record *>(brp_get_pointer_with_number(region, 0));
      auto *entry = list != nullptr ? static_cast<tavo::script_rules_entry *>(
                                          malloc(sizeof(tavo::script_rules_entry)))
                                    : nullptr;
      if (entry != nullptr) {
        *entry = {list, region, release};
        return entry;
      }
      if (release != nullptr) release(region);
    }
  }
  if (!rule_file_path(path, base, ".srule")) return nullptr;
  region = brp_restore_dump(path, tavo::kDumpKey);
  if (region == nullptr) return nullptr;
  auto *list = static_cast<rule_record *>(brp_get_pointer_with_number(region, 0));
  auto *entry = list != nullptr ? static_cast<tavo::script_rules_entry *>(
                                      malloc(sizeof(tavo::script_rules_entry)))
                                : nullptr;
  if (entry == nullptr) {
    free(region);
    return nullptr;
  }
  *entry = {list, region, free};
  return entry;
}

// The bytes of a restored region, for bounds tests of stored addresses.
struct region_bounds {
  uintptr_t start;
  uintptr_t end;

  // True when n bytes at p lie inside the region.
  bool holds(const unsigned char *p, uint64_t n) const {
    auto at = reinterpret_cast<uintptr_t>(p);
    return at >= start && at <= end && n <= end - at;
  }
  // True when a terminated string starts at p inside the region.
  bool holds_string(const unsigned char *p) const {
    return holds(p, 1) && memchr(p, '\0', end - reinterpret_cast<uintptr_t>(p)) != nullptr;
  }
};

// True when the stored script index at map lies wholly inside region: the
// typed map, its bucket array, and every chain's nodes, keys and values (a
// pointer to a terminated string, or null). Chains are walked at most as
// many steps as the region could hold nodes, so a cycle is refused too.
bool index_is_sound(const void *region, const void *map) {
  using tavo::load_at;
  using tavo::load_ptr;
  const uint64_t size = brp_get_region_size(region);
  const auto start = reinterpret_cast<uintptr_t>(region);
  const region_bounds r{start, start + size};
  const auto *m = static_cast<const unsigned char *>(map);
  if (size == 0 || !r.holds(m, sizeof(typed_map))) return false;
  const auto buckets = load_at<uint32_t>(m + tavo::kHeaderBucketCountOffset);
  if (buckets == 0) return true;
  const unsigned char *array = load_ptr(m + tavo::kHeaderBucketsOffset);
  if ((buckets & (buckets - 1)) != 0 || !r.holds(array, uint64_t{buckets} * 8)) return false;
  uint64_t steps = size / tavo::kNodeKeyOffset;
  for (uint32_t b = 0; b < buckets; ++b) {
    for (const unsigned char *node = load_ptr(array + 8 * b); node != nullptr;
         node = load_ptr(node + tavo::kNodeNextOffset)) {
      if (steps-- == 0 || !r.holds(node, tavo::kNodeKeyOffset) ||
          !r.holds_string(node + tavo::kNodeKeyOffset)) {
        return false;
      }
      const unsigned char *value = load_ptr(node + tavo::kNodeValueOffset);
      if (!r.holds(value, sizeof(void *))) return false;
      const unsigned char *base = load_ptr(value);
      if (base != nullptr && !r.holds_string(base)) return false;
    }
  }
  return true;
}

// Takes region (released with release) as the script index when its
// pointer 0 is a sound index; otherwise releases it. Returns true when
// taken.
bool take_index(void *region, void (*release)(void *)) {
  void *map = brp_get_pointer_with_number(region, 0);
  if (map == nullptr || !index_is_sound(region, map)) {
    release(region);
    return false;
  }
  g_rules.index_region = region;
  g_rules.index_release = release;
  g_rules.index = static_cast<typed_map *>(map);
  return true;
}

// The cache value of name: the cached one, or else its rule file restored
// (kNoRules when it has none or it cannot be restored) and cached.
void *cached_rules_of(const char *name) {
  void *cached = tavo::typed_map_get_pointer(&g_rules.cache, name);
  if (cached != nullptr) return cached;
  const char *base = static_cast<const char *>(tavo::typed_map_get_pointer(g_rules.index, name));
  tavo::script_rules_entry *entry = base != nullptr ? restore_rule_file(base) : nullptr;
  void *value = entry != nullptr ? static_cast<void *>(entry) : kNoRules;
  if (tavo::typed_map_set(&g_rules.cache, name, value) != 0 && entry != nullptr) {
    // Not cached: release it rather than lose it.
    entry->release(entry->region);
    free(entry);
    value = kNoRules;
  }
  return value;
}

}  // namespace

namespace tavo {

void release_script_index() {
  if (g_rules.index_region != nullptr && g_rules.index_release != nullptr) {
    g_rules.index_release(g_rules.index_region);
  }
  g_rules.index_region = nullptr;
  g_rules.index_release = nullptr;
  g_rules.index = nullptr;
}

}  // namespace tavo

void tavo_load_script_rules(void) {
  char prepared[kPathSize];
  char dump[kPathSize];
  rule_file_path(prepared, "autorules", ".slistdump");
  rule_file_path(dump, "autorules", ".slist");

  void (*release)(void *) = nullptr;
  void *region = brp_restore_mmap_dump(prepared, &release);
  bool taken = region != nullptr && take_index(region, release);
  if (!taken) {
    region = brp_restore_dump(dump, tavo::kDumpKey);
    taken = region != nullptr && take_index(region, free);
  }
  // The rules for every script are consulted by every check that reaches
  // the per-script rules: read them now rather than in the first check.
  if (taken) (void)cached_rules_of("*");
}

tavo::script_rules_entry *tavo_get_script_rules(const char *name, const void *token) {
  if (g_rules.index == nullptr || token == nullptr || name == nullptr) return nullptr;
  memo &m = strcmp(name, "*") == 0 ? g_rules.star : g_rules.script;
  if (m.token == token) {
    return m.result == kNoRules ? nullptr : static_cast<tavo::script_rules_entry *>(m.result);
  }
  m.token = token;
  m.result = cached_rules_of(name);
  return m.result == kNoRules ? nullptr : static_cast<tavo::script_rules_entry *>(m.result);
}

void tavo_reset_script_rules(void) {
  map_iterator it = map_iter_();
  while (map_next_(&g_rules.cache.header, &it) != nullptr) {
    void *value = nullptr;
    memcpy(&value, map_value_(&it), sizeof value);
    if (value == kNoRules) continue;
    auto *entry = static_cast<tavo::script_rules_entry *>(value);
    if (entry->region != nullptr && entry->release != nullptr) entry->release(entry->region);
    free(entry);
  }
  map_deinit_(&g_rules.cache.header);
  g_rules.star = {nullptr, nullptr};
  g_rules.script = {nullptr, nullptr};
}

void tavo_free_queue(void) { tavo_reset_script_rules(); }
