// The current PHP script: process-wide, set through set_current_script (by
// tavo_set_cur_php_fname, which lives with the global copy it looks in) and
// read in place by the engine (file name and length, the caller's token for
// the per-script rules memo, the script's rule whitelist entry).
//
// Layout (host byte order):
//   OFFSET | SIZE | FIELD            | MEANING
//   0      | 4096 | script_name      | cut file name, terminated; "" when none
//   4096   | 8    | script_name_len  | strlen(script_name), at most 4095
//   4104   | 8    | script_token     | caller's pointer; identity only, never read
//   4112   | 8    | script_whitelist | whitelist entry found for script_name, or null
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

inline constexpr size_t kScriptNameSize = 4096;

struct current_script {
  char script_name[kScriptNameSize];
  uint64_t script_name_len;
  const void *script_token;
  const void *script_whitelist;  // a whitelist entry of the rules whitelist
};
static_assert(offsetof(current_script, script_name) == 0);
static_assert(offsetof(current_script, script_name_len) == 4096);
static_assert(offsetof(current_script, script_token) == 4096 + 8);
static_assert(offsetof(current_script, script_whitelist) == 4104 + 8);
static_assert(sizeof(current_script) == 4112 + 8);

extern current_script g_script;

// Makes name the current script, as tavo_set_cur_php_fname describes:
// null clears it; a name beginning with "[" is ignored (and clears a set
// script when force is non-zero); a name equal to the stored one is skipped
// unless force is non-zero; else the name is copied, cut to the file path
// and looked up in whitelists (a typed map, or null for none), whose entry
// becomes script_whitelist. Allocates nothing.
void set_current_script(const char *name, void *whitelists, int force);

}  // namespace tavo
