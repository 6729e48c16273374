// Listings of the loaded dictionaries and walks over the known functions.
//
// Design: everything here reads the global copy in place. The rules dump is
// reached through the views the loader sets (function_dict, function_names)
// and global_data's letter_dict and groups; those views are null while
// the pattern database is in use, so the function listings print nothing
// then. The pattern database is reached only through the checked offset
// helpers, so a walk over a damaged file stays inside the mapping.
//
// Invariants:
//  - No state of its own; nothing is allocated. Lookups go through the typed
//    maps and so leave their results in the stored maps' ref fields, which
//    is the only write.
//  - Output is the standard output stream, one line per item: "%c\t%s\n"
//    for functions, "%d\t%s\n" for groups.

#include "tavo.h"

#include <cstdio>

#include "containers/typed_map.h"
#include "ruledb/global_copy.h"
#include "ruledb/pattern_db.h"

namespace {

using tavo::g_copy;

// The typed map views of the rules dump, or null when no dictionary is
// available (nothing loaded, or pattern-database mode).
stored_map *function_dict() { return g_copy.function_dict; }
stored_map *function_names() { return g_copy.function_names; }
stored_map *letter_dict() {
  return g_copy.function_dict != nullptr && g_copy.loaded != nullptr ? &g_copy.loaded->letter_dict : nullptr;
}

const map_header *header_of(void *typed) { return static_cast<const map_header *>(typed); }

bool has_key(void *typed, const char *key) { return tavo::typed_map_get(typed, key) != nullptr; }

// The letter of a hooked function: the first byte of its information.
char letter_of(const void *info) { return *static_cast<const char *>(info); }

// Reports the pattern database entry at off, when it lies in the mapping.
// An entry that does not is skipped: nothing of it can be read safely.
void report_entry(pd_view view, uint64_t off, tavo_func_callback callback) {
  const function_entry *entry = pd_function(view, off);
  if (entry == nullptr) return;
  const char *name = pd_string(view, entry->name);
  int hooked = entry->letter != 0 ? 1 : 0;
  int listed = static_cast<int>(entry->flags & tavo::kFnInfoBit);
  callback(name, nullptr, hooked, listed, entry);
}

}  // namespace

global_data *tavo_get_global_data(void) { return g_copy.loaded; }

void tavo_print_func_dict_letter(void) {
  void *functions = function_dict();
  if (functions == nullptr) return;
  map_iterator it = map_iter_();
  while (const char *name = map_next_(header_of(functions), &it)) {
    printf("%c\t%s\n", letter_of(map_value_(&it)), name);
  }
  void *letters = letter_dict();
  it = map_iter_();
  while (const char *key = map_next_(header_of(letters), &it)) {
    const char *name = static_cast<const char *>(map_value_(&it));
    if (!has_key(functions, name)) printf("%c\t%s\n", key[0], name);
  }
}

void tavo_print_func_dict(void) {
  void *functions = function_dict();
  if (functions == nullptr) return;
  void *letters = letter_dict();
  bool printed[256] = {};
  map_iterator it = map_iter_();
  while (const char *name = map_next_(header_of(functions), &it)) {
    char letter = letter_of(map_value_(&it));
    unsigned char index = static_cast<unsigned char>(letter);
    if (printed[index]) continue;
    const char key[2] = {letter, '\0'};
    const char *listed = static_cast<const char *>(tavo::typed_map_get(letters, key));
    printf("%c\t%s\n", letter, listed != nullptr ? listed : name);
    printed[index] = true;
  }
}

void tavo_print_groups_dict(void) {
  if (g_copy.loaded == nullptr) return;
  for (const rule_group *g = g_copy.loaded->groups; g != nullptr; g = g->next) {
    // A group stored without a name is listed with an empty one.
    if (g->global != 0) printf("%d\t%s\n", static_cast<int>(g->id), g->name != nullptr ? g->name : "");
  }
}

int tavo_pd_database_func_foreach(tavo_func_callback callback) {
  pd_view view = tavo::pattern_db_view();
  const pattern_db_header *header = pd_header(view);
  if (header == nullptr) return 0;
  if (pd_valid_offset(header->fopen_function)) report_entry(view, header->fopen_function, callback);
  // pd_offset_at gives an invalid offset past the mapping's end, so the walk
  // ends there at the latest.
  for (uint64_t i = 0;; ++i) {
    uint64_t off = pd_offset_at(view, kPdFunctionsArray, i);
    if (!pd_valid_offset(off)) break;
    report_entry(view, off, callback);
  }
  return 1;
}

int tavo_func_foreach(tavo_func_callback callback) {
  if (int walked = tavo_pd_database_func_foreach(callback)) return walked;
  void *functions = function_dict();
  if (functions == nullptr) return 0;
  void *names = function_names();
  map_iterator it = map_iter_();
  while (const char *name = map_next_(header_of(functions), &it)) {
    int listed = names != nullptr && has_key(names, name) ? 1 : 0;
    callback(name, static_cast<const unsigned char *>(map_value_(&it)), 1, listed, nullptr);
  }
  if (names == nullptr) return 0;
  it = map_iter_();
  while (const char *name = map_next_(header_of(names), &it)) {
    if (!has_key(functions, name)) callback(name, nullptr, 0, 1, nullptr);
  }
  return 0;
}
