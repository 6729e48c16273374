// The global copy: the rule database loaded into this process, either the
// rules dump (a restored or mapped region whose pointer 0 is global_data)
// or the pattern database (with a zeroed static global_data standing in).
#pragma once

#include "ruledb/records.h"
#include "tavo.h"

namespace tavo {

// All of the global copy's state.
struct global_copy_state {
  global_data *loaded;            // global_data record in use, or null
  void *region;                   // restored rules dump region, or null
  void (*release)(void *region);  // releases region: free, or the mapped release
  // Views of the loaded global_data record's fields (null in pattern-database
  // mode).
  stored_map *function_dict;
  stored_map *domain_map;
  stored_map *function_names;
  target_map *fp_map;
  stored_set *fp_targets;
  // The global_data record in use while the pattern database is loaded: all zero
  // but its whitelists map.
  global_data pd_root;
};

extern global_copy_state g_copy;

// The whitelists map (a typed map) of the loaded global copy's global_data,
// or null when nothing is loaded.
void *loaded_whitelists();

}  // namespace tavo
