// Target and false-positive detection over reverse-ordered sets and
// target_maps stored in the rules dump.
//
// Invariants:
//  - A path costs at most two suffix lookups: the resolved path, then its
//    directory (the bytes before its last "/", looked up by length, so no
//    copy is needed).
//  - Work areas are stack buffers of 4096 bytes; the script name fits by
//    construction (it is kept in 4096 bytes). A resolved path is always
//    terminated inside its buffer; an unresolvable path is used in place.
//  - target_map.lists is read only at indexes below list_count, through
//    unaligned loads (the array lies wherever the region put it).

#include "engine/targets.h"

#include <cstring>

#include "util/unaligned.h"
#include "context/current_script.h"
#include "context/param_slots.h"
#include "engine/anchored_match.h"
#include "ruledb/global_copy.h"
#include "util/path.h"
#include "util/pcre_image.h"

namespace {

constexpr int32_t kMinTargetParamLen = 5;  // values of 4 bytes or less are never resolved

// The current script's directory: the name cut at its last "/". A name
// without "/", or a script right under the root (cut leaves nothing),
// gives "/".
void script_directory(char *base) {
  const char *script = tavo::g_script.script_name;
  const char *slash = strrchr(script, '/');
  size_t len = slash == nullptr ? 0 : static_cast<size_t>(slash - script);
  if (len == 0) {
    base[0] = '/';
    base[1] = '\0';
    return;
  }
  memcpy(base, script, len);
  base[len] = '\0';
}

bool in_set(const rev_ordered_set *set, const char *key, size_t len) {
  return tavo_rev_ordered_find_partial(set, key, static_cast<uint32_t>(len)) >= 0;
}

// Entry i of the map's lists, or null when the map has no lists or i lies
// outside them.
const rule_record *list_at(const target_map *map, int i) {
  if (i < 0 || i >= map->list_count || map->lists == nullptr) return nullptr;
  return reinterpret_cast<const rule_record *>(
      tavo::load_ptr(reinterpret_cast<const unsigned char *>(map->lists) + sizeof(void *) * static_cast<size_t>(i)));
}

}  // namespace

int tavo_target_detection_by_map_reverse(const char *path, const rev_ordered_set *set) {
  if (path == nullptr || set == nullptr) return 0;
  char base[tavo::kPathMax];
  char resolved[tavo::kPathMax];
  script_directory(base);
  const char *r = path;
  if (tavo_translate_to_real_path(path, base, resolved, static_cast<int>(sizeof resolved)) == 0) r = resolved;
  if (in_set(set, r, strlen(r))) return 1;
  const char *slash = strrchr(r, '/');
  if (slash == nullptr) return 0;
  return in_set(set, r, static_cast<size_t>(slash - r)) ? 1 : 0;
}

int tavo_target_fpa_postivie_detection_by_map_reverse(void) {
  const auto *set = tavo::g_copy.fp_targets;
  int n = tavo::param_count();
  if (set == nullptr || n <= 0) return 0;
  for (int i = 0; i < n && i < tavo::kParamSlotCount; ++i) {
    if (tavo::param_length(i) >= kMinTargetParamLen &&
        tavo_target_detection_by_map_reverse(tavo::param_text(i), set_of(set)) == 1)
      return 1;
  }
  return 0;
}

int tavo_check_fp_inner(const char *value, int length, int wildcard, const target_map *map) {
  const rev_ordered_set *set = set_of(&map->set);
  int i = tavo_rev_ordered_find_partial(set, tavo::g_script.script_name,
                                        static_cast<uint32_t>(tavo::g_script.script_name_len));
  const rule_record *list = list_at(map, i);
  if (list != nullptr) {
    for (const rule_record *e = list; e != nullptr; e = e->next) {
      const char *source = e->source;
      if (source == nullptr) continue;
      if (source[0] == 'A') {
        // A value of no bytes is empty: its first byte is not read.
        if (value != nullptr && (length <= 0 || value[0] == '\0')) return 1;
        continue;
      }
      if (tavo::stored_regex_matches(e->pattern, value, length)) return 1;
    }
    return 0;
  }
  if (wildcard == 0 || map->lists == nullptr) return 0;
  i = tavo_rev_ordered_find_partial(set, tavo::kFpWildcardKey, tavo::kFpWildcardKeyLen);
  for (const rule_record *e = list_at(map, i); e != nullptr; e = e->next) {
    const char *source = e->source;
    if (source == nullptr || source[0] == 'A') continue;
    if (tavo::stored_regex_matches(e->pattern, value, length)) return 1;
  }
  return 0;
}
