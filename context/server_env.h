// The process-wide server-variable list and its collection.
#pragma once

#include "tavo.h"

namespace tavo {

// Empties the server-variable list and appends every kept entry read from
// the NUL-separated environment file at path (the end of the data also ends
// the last entry). A file that cannot be opened, or memory that runs out,
// stops with what the list holds. Used with "/proc/self/environ" when the
// process has no environment array; tests pass their own files.
void collect_server_env_file(const char *path);

// Empties the list, clears its failed flag and the test-environment flag.
// For tests.
void server_env_reset();

}  // namespace tavo
