// For benchmarks: the pattern database of a rule source, built by the rule
// compiler's library, written to a temporary file and mapped as the one in
// use, with the entries of the functions a benchmark calls.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavo.h"
#include "tools/rulec/json_reader.h"
#include "tools/rulec/pattern_db_file.h"
#include "tools/rulec/source.h"

namespace tavo_bench {

namespace detail {

inline std::vector<std::string> g_wanted;
inline std::vector<const function_entry *> g_found;

inline void collect(const char *name, const unsigned char *, int hooked, int, const function_entry *entry) {
  if (name == nullptr || !hooked || entry == nullptr) return;
  for (size_t i = 0; i < g_wanted.size(); ++i)
    if (g_found[i] == nullptr && g_wanted[i] == name) g_found[i] = entry;
}

}  // namespace detail

// Maps the pattern database of the rule source at source_path (the file of
// an earlier call is removed first) and returns the entry of each name in
// functions, in order. Aborts when the source cannot be built or loaded, or
// when the set does not hook one of the functions.
inline std::vector<const function_entry *> map_rule_source(const std::string &source_path,
                                                          const std::vector<std::string> &functions) {
  static std::string path, absent;
  tavo_pd_database_deinit();
  std::ifstream in(source_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rulec::RuleSet rs = rulec::read_rule_set(rulec::parse_source_text(text));
  std::vector<unsigned char> image = rulec::write_pattern_db(*rs.pattern_database);
  if (!path.empty()) unlink(path.c_str());
  char tmpl[] = "/tmp/tavo-bench-rules-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) abort();
  close(fd);
  path = tmpl;
  absent = path + ".absent";
  tavo_pd_set_v2_database_paths(path.c_str(), absent.c_str());
  if (tavo_pd_database_init() != 1) abort();
  tavo_set_database_version(1);
  detail::g_wanted = functions;
  detail::g_found.assign(functions.size(), nullptr);
  tavo_pd_database_func_foreach(detail::collect);
  for (const function_entry *e : detail::g_found)
    if (e == nullptr) abort();  // a function is not hooked by this set
  return detail::g_found;
}

}  // namespace tavo_bench
