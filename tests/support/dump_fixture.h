// Test support: a rule set written in the rule compiler's source form,
// built with tavo-rulec straight into the fixed directory and loaded with
// tavo_make_global_copy. Only for tests that run in the private mount
// namespace (PRIVATE_MOUNTS), where the fixed directory is a private tmpfs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ruledb/paths.h"
#include "tavo.h"
#include "tests/support/files.h"
#include "tests/support/private_mounts.h"

namespace tavo_test {

// Compiles source (JSON) into the fixed directory, danger marks into
// malware_dir, and loads the result. Returns true when both succeeded.
inline bool build_and_load(const std::string &source, const std::string &malware_dir) {
  char tmpl[] = "/tmp/tavo-rules.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return false;
  close(fd);
  std::ofstream(tmpl) << source;
  std::string cmd = std::string(TAVO_RULEC_PATH) + " build " + tmpl + " --out " + tavo::kOptsDir +
                    " --malware-dir " + malware_dir;
  int rc = system(cmd.c_str());
  unlink(tmpl);
  EXPECT_EQ(rc, 0) << cmd;
  if (rc != 0) return false;
  std::ofstream(tavo::kLockFile).put('\n');
  int loaded = tavo_make_global_copy(nullptr);
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(tavo_get_database_version(), 0);
  return loaded == 0;
}

// Compiles pattern into the fixed compiled exclusion file and loads it.
inline void load_exclusions(const char *pattern) {
  tavo_compile_abs_regex(pattern, "/usr/share/tavo-php-opts/pd-combined-compiled", 0);
  stat_rgx_time = {0, 0};
  tavo_load_exclude_list(nullptr);
}

// A fresh private directory under /tmp; removed by remove_dir.
inline std::string make_dir(const char *prefix) {
  return make_temp_dir((std::string(prefix) + ".").c_str());
}
inline void remove_dir(const std::string &dir) { remove_tree(dir); }

}  // namespace tavo_test
