// The global copy: the rule database loaded into this process, either the
// rules dump (a restored or mapped region whose pointer 0 is global_data)
// or the pattern database (with a zeroed static global_data standing in).
#pragma once

#include "ruledb/records.h"
#include "tavo.h"

namespace tavo {

struct global_copy_state {
  global_data *loaded;            // root record in use, or null
  void *region;                   // restored rules dump region, or null
  void (*release)(void *region);  // releases region: free, or the mapped release
  // Views of the loaded record's fields (null in pattern-database mode).
  void *function_dict;
  void *domain_map;
  void *function_names;
  void *fp_map;
  void *fp_targets;
};

extern global_copy_state g_copy;

// The whitelists map (a typed map) of the loaded global copy's global_data,
// or null when nothing is loaded.
void *loaded_whitelists();

}  // namespace tavo
