// The current PHP script: process-wide, set by tavo_set_cur_php_fname and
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

// The whitelists map (a typed map) of the loaded rule database's
// global_data, or null when no rule database is loaded. Looked up by
// tavo_set_cur_php_fname when the caller passes no map.
void *loaded_whitelists();

}  // namespace tavo
