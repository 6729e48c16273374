// Test support for the pattern database checks: rule sets written in the
// rule compiler's source form are built at test time into the system's
// fixed directory (tests using this run under PRIVATE_MOUNTS, where that
// directory is a private tmpfs), loaded through tavo_make_global_copy, and
// hooked calls are set up through the exported parameter and script
// operations.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "context/param_slots.h"
#include "ruledb/offsets.h"
#include "ruledb/paths.h"
#include "ruledb/pattern_db.h"
#include "tavo.h"
#include "tests/support/private_mounts.h"
#include "tools/rulec/compile.h"
#include "tools/rulec/pattern_db_file.h"
#include "tools/rulec/source.h"

namespace pd_test {

// Directory of danger marks inside the private fixed directory.
inline constexpr char kMalwareDir[] = "/usr/share/tavo-php-opts/malware";

// The pattern database image of a rule source (its pattern_database part).
inline std::vector<unsigned char> build_image(const std::string &source) {
  rulec::RuleSet rs = rulec::read_rule_set(rulec::parse_source_text(source));
  return rulec::write_pattern_db(*rs.pattern_database);
}

// Releases whatever a previous case loaded and resets the per-call state
// (the exclusion list is the caller's).
inline void unload() {
  tavo_free_global_copy();
  tavo_free_wl_buffer();
  tavo_set_cur_php_fname(nullptr, nullptr, 1);
  tavo_free_func_params_new();
  tavo_set_malware_directory_config(nullptr);
  tavo_reset_logger_rce();
}

// Builds every file of source into the fixed directory (the pattern
// database as ".rules.v2", whitelists, danger marks in kMalwareDir) and
// loads it. Fails the test when the pattern database is not the one in use.
inline void install(const std::string &source) {
  unload();
  unlink(tavo::kPlainPatternDb);
  unlink(tavo::kSystemWhitelist);
  rulec::RuleSet rs = rulec::read_rule_set(rulec::parse_source_text(source));
  rulec::BuildOptions opt;
  opt.out_dir = tavo::kOptsDir;
  opt.malware_dir = kMalwareDir;
  rulec::OutputSet out;
  rulec::build_rule_set(rs, opt, out);
  out.commit();
  tavo_pd_set_v2_database_paths(tavo::kVersionedPatternDb, tavo::kPlainPatternDb);
  ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
  ASSERT_EQ(tavo_get_database_version(), 1);
}

// Writes image as the pattern database and loads it; returns what
// tavo_pd_database_init returned.
inline int install_image(const std::vector<unsigned char> &image) {
  unload();
  std::ofstream(tavo::kPlainPatternDb, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
  tavo_pd_set_v2_database_paths(tavo::kVersionedPatternDb, tavo::kPlainPatternDb);
  return tavo_pd_database_init();
}

// The mapped database's function entry named name, or null.
inline const function_entry *entry(const char *name) {
  pd_view v = tavo::pattern_db_view();
  for (uint64_t i = 0;; ++i) {
    uint64_t off = pd_offset_at(v, kPdFunctionsArray, i);
    if (!pd_valid_offset(off)) return nullptr;
    const function_entry *e = pd_function(v, off);
    const char *n = e != nullptr ? pd_string(v, e->name) : nullptr;
    if (n != nullptr && strcmp(n, name) == 0) return e;
  }
}

// Offset of a record inside the mapping.
inline uint64_t offset_of(const void *record) {
  return static_cast<uint64_t>(static_cast<const unsigned char *>(record) - tavo::g_pd.mapping);
}

// One hooked call: parameter values and the current script ("" for none).
struct call {
  std::vector<std::string> params;
  std::string script = "/var/www/site/index.php";
};

// Records the call's parameters and script through the exported operations.
inline void set_call(const call &c) {
  tavo_free_func_params_new();
  for (const std::string &p : c.params) tavo_add_func_param_new(p.data(), p.size());
  if (c.script.empty())
    tavo_set_cur_php_fname(nullptr, nullptr, 1);
  else
    tavo_set_cur_php_fname(c.script.c_str(), nullptr, 1);
}

}  // namespace pd_test
