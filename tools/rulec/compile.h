// The compiler's two jobs as library calls: building every file of a rule
// set into a staging directory, and decoding one file back into source form.
#pragma once

#include <string>

#include "tools/rulec/json_reader.h"
#include "tools/rulec/model.h"
#include "tools/rulec/output_files.h"

namespace rulec {

struct BuildOptions {
  std::string out_dir;      // staging directory; never a system path by default
  std::string malware_dir;  // empty: out_dir + "/malware"
};

// Stages every file the rule set defines into out (not committed):
// out_dir/.rules.v2, out_dir/<whitelist names>, the danger marks.
// Throws SourceError or std::runtime_error.
void build_rule_set(const RuleSet &rs, const BuildOptions &opt, OutputSet &out);

// Lowercase hex SHA-256 of a path: the name of its danger mark.
std::string mark_name(const std::string &path);

// Decodes the file at path into its source form (a document holding the
// section the file carries). Throws SourceError (place inside the file) or
// std::runtime_error for a file that cannot be read.
json inspect_file(const std::string &path);

}  // namespace rulec
