// `tavo-rulec test`: every example of a rule source run through the library
// in each database form, the way the PHP module checks a hooked call.
#pragma once

#include <cstdio>
#include <string>

#include "tools/rulec/json_reader.h"

namespace rulec {

// Installs the rule set of doc into the fixed rule directory, loads it as
// the pattern database and then (the pattern database removed) as the
// rules dump, and runs every example in each form that holds its rule:
// a block example must be blocked by its own rule, a pass example must not
// be blocked at all. Writes one line per failure to report ("FORM: rule
// ID: block|pass PLACE: CALL: got ...") and a summary line. Returns the
// number of failures.
// REQUIRES: the fixed directories are private to this process (it runs
// inside scripts/private-run); require_private_rule_directory checks it.
int run_rule_tests(const json &doc, std::FILE *report);

// Throws std::runtime_error unless the process runs in the private mount
// namespace scripts/private-run provides (the fixed rule directory there is
// a private tmpfs), so a test never replaces the machine's real rules.
void require_private_rule_directory();

}  // namespace rulec
