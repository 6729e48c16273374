// Per-script rules: a script index (script name or "*" -> base name of a
// rule file) and rule files restored on first use, cached with their
// misses until the next reset, with one (token, answer) memo for "*" and
// one for every other name.
#pragma once

#include "ruledb/records.h"
#include "tavo.h"

namespace tavo {

// One restored rule file. list comes first, so a pointer to the entry is
// also a pointer to the list head.
struct script_rules_entry {
  rule_record *list;
  void *region;
  void (*release)(void *region);
};
static_assert(sizeof(script_rules_entry) == 24);

// Releases the script index (a step of freeing the global copy).
void release_script_index();

}  // namespace tavo

// Loads the script index: the prepared form first, then the dump file.
// Nothing loaded when neither restores or pointer 0 is null.
// Internal: not exported (declared here, not in tavo.h).
void tavo_load_script_rules(void);

// The rules of name (a script name or "*"), or null when it has none or no
// index is loaded, or token is null. While token stays the same, each of
// the two memos answers without a lookup. The entry belongs to the cache.
// Internal: not exported (declared here, not in tavo.h).
tavo::script_rules_entry *tavo_get_script_rules(const char *name, const void *token);

// Releases every cached rule file and the cache, and clears both memos.
// Internal: not exported (declared here, not in tavo.h).
void tavo_reset_script_rules(void);
