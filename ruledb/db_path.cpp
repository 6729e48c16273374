// The current database path (see db_path.h): static storage, never freed.
#include "ruledb/db_path.h"

#include "tavo.h"

namespace {

struct db_path_state {
  char path[tavo::kDbPathSize];
};

constinit db_path_state g_db_path = {.path = {}};

}  // namespace

namespace tavo {

char *current_db_path() { return g_db_path.path; }

}  // namespace tavo

const char *tavo_get_current_db_path(void) { return g_db_path.path; }
