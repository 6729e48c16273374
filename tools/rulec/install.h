// Installing a rule set into the system's fixed directories while PHP
// processes are reading and mapping the files there.
//
// A file a process has mapped must never be truncated or rewritten under
// it (the process dies of SIGBUS, or reads a mix of two builds), so nothing
// here writes into an existing file: every file is built and checked in a
// staging directory inside the rule directory (the same file system), and
// then renamed over the old one. A reader sees either the whole old file or
// the whole new one; processes that mapped the old one keep it until they
// release it.
#pragma once

#include <string>

#include "tools/rulec/model.h"

namespace rulec {

struct InstallOptions {
  // Prefix of the fixed paths: "/" for the system itself, another
  // directory for a tree being prepared (a chroot, a package, a test).
  std::string root = "/";
  // Where the danger marks go; empty: the rule directory's "malware".
  std::string malware_dir;
};

// Builds every file of rs into a staging directory under
// root + "/usr/share/tavo-php-opts", checks each by reading it back as the
// library does (dumps restored, prepared dumps mapped where their address
// is free, the pattern database mapped and validated by the library's own
// loader, whitelists decoded), then takes the exclusive lock on the rule
// directory's ".tavo-lock" (waiting while a reader holds it) and renames
// the files into place: danger marks, per-script rule files, their index,
// whitelists, then the rules dump and its prepared form, the pattern
// database last, so a process that reloads because a database changed
// finds the files that belong with it. The staging directory is removed on
// success and on failure. Throws SourceError or std::runtime_error; on a
// failure before the renames nothing in the rule directory has changed.
void install_rule_set(const RuleSet &rs, const InstallOptions &opt);

}  // namespace rulec
