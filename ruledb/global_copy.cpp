// Global copy state and the active database's signature.

#include "ruledb/global_copy.h"

#include <cstdlib>
#include <cstring>

#include "ruledb/pattern_db.h"

namespace tavo {

global_copy_state g_copy = {nullptr, nullptr, free, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace tavo

int64_t tavo_get_current_db_sig(void) {
  pd_view view = tavo::pattern_db_view();
  if (const pattern_db_header *header = pd_header(view)) return header->signature;
  if (tavo::g_copy.loaded != nullptr) return tavo::g_copy.loaded->signature;
  return 0;
}
