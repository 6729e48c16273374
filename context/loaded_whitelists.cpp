// Where the current script finds the loaded rule database's whitelists map.
//
// Until the global copy loader keeps a loaded global_data, there is none:
// a script named without an explicit map gets no whitelist. The loader
// replaces this with the address of its global_data's whitelists map while
// a rules dump is loaded.

#include "context/current_script.h"

namespace tavo {

void *loaded_whitelists() { return nullptr; }

}  // namespace tavo
