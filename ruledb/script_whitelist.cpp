// Naming the current script, which also picks its entry of the rules
// whitelist. The script itself is request context (context/current_script);
// the whitelist map it is looked up in belongs to the loaded global copy,
// so the exported operation lives here, above both.
#include "context/current_script.h"
#include "ruledb/global_copy.h"
#include "tavo.h"

void tavo_set_cur_php_fname(const char *name, typed_map *whitelists, int force) {
  void *map = whitelists != nullptr ? static_cast<void *>(whitelists) : tavo::loaded_whitelists();
  tavo::set_current_script(name, map, force);
}
