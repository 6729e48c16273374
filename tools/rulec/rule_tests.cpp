// Running rule examples through the library.
#include "tools/rulec/rule_tests.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ruledb/paths.h"
#include "tavo.h"
#include "tools/rulec/examples.h"
#include "tools/rulec/install.h"
#include "tools/rulec/source.h"

namespace rulec {

namespace {

constexpr long kTmpfsMagic = 0x01021994;  // statfs f_type of a tmpfs

// A hooked function of the loaded form: its information bytes and, for the
// pattern database, its entry.
struct Hook {
  unsigned char info[3] = {0, 0, 0};
  const function_entry *entry = nullptr;
};

std::map<std::string, Hook> g_hooks;  // filled by the walk of the loaded form

// Walk callback: records each hooked function of the loaded form.
void collect_hook(const char *name, const unsigned char *info, int hooked, int /*listed*/,
                  const function_entry *entry) {
  if (name == nullptr || !hooked) return;
  Hook h;
  if (entry != nullptr)
    tavo_pd_database_make_info(entry, h.info);
  else if (info != nullptr)
    memcpy(h.info, info, 3);
  else
    return;
  h.entry = entry;
  g_hooks.emplace(name, h);
}

// What one check gave.
struct Outcome {
  bool hooked = true;
  bool blocked = false;  // a blocking rule verdict
  int32_t action = 0;    // of a verdict, else 0
  uint32_t rule_id = 0;
  std::string info;
};

// The script names handed to the library: one stable buffer per name, as
// the library keeps the pointer as the script's identity.
const char *script_token(const std::string &name) {
  static std::deque<std::string> names;
  for (const std::string &n : names)
    if (n == name) return n.c_str();
  names.push_back(name);
  return names.back().c_str();
}

// The per-request state the module sets up before any check, the
// example's script made current (its whitelist entry applies).
void start_request(const ExampleCall &c) {
  tavo_packets_stats_rinit();
  tavo_queue_buffer_init(8);
  tavo_clear_prepared_buffer();
  tavo_fix_prepared_buffer();
  tavo_init_global_server_no_env();
  tavo_reset_logger_rce();
  const char *script = c.script.empty() ? nullptr : script_token(c.script);
  tavo_set_cur_php_fname(script, nullptr, 0);
}

// What the module would do with the verdict r.
Outcome finish(const check_result &r) {
  Outcome o;
  o.blocked = r.status == TAVO_STATUS_VERDICT && r.action == TAVO_ACTION_BLOCK &&
              tavo_result_action(&r, TAVO_ACTION_BLOCK) != 0;
  o.action = r.status == TAVO_STATUS_VERDICT ? r.action : 0;
  o.rule_id = r.status == TAVO_STATUS_VERDICT ? r.rule_id : 0;
  if (r.info != nullptr) o.info = static_cast<const char *>(r.info);
  return o;
}

// The request-start check: the script's name, then the request's values.
Outcome run_request_start(const ExampleCall &c) {
  start_request(c);
  tavo_free_func_params_new();
  tavo_add_func_param_new(c.script.data(), c.script.size());
  for (size_t i = 0; i < c.params.size() && i < 9; ++i) tavo_add_func_param_new(c.params[i].data(), c.params[i].size());
  check_result r;
  memset(&r, 0, sizeof r);
  tavo_check_chain_rinit(&r, 0, c.min_level, c.group, script_token(c.script));
  return finish(r);
}

// One hooked call, in the order the module makes its checks.
Outcome run_call(const ExampleCall &c) {
  auto it = g_hooks.find(c.function);
  if (it == g_hooks.end()) {
    Outcome o;
    o.hooked = false;
    return o;
  }
  const Hook &h = it->second;
  start_request(c);
  tavo_free_func_params_new();
  for (const std::string &p : c.params) tavo_add_func_param_new(p.data(), p.size());
  char letter = static_cast<char>(h.info[0]);
  char mark = letter;
  tavo_queue_buffer_add(letter);
  tavo_param_check(&mark, nullptr, tavo_get_params_flags(reinterpret_cast<const char *>(h.info)));
  if (mark != letter) tavo_queue_buffer_uppercase_last();
  std::vector<char> copy(c.value.begin(), c.value.end());
  copy.push_back('\0');
  check_result r;
  if (h.entry != nullptr)
    tavo_pd_database_check(&r, h.entry, copy.data(), c.value.size(), 0, c.min_level, c.group);
  else
    tavo_check_chain(nullptr, &r, 0, c.function.c_str(), copy.data(), c.value.size(), c.min_level, c.group);
  return finish(r);
}

// The call as a failure line shows it.
std::string describe(const ExampleCall &c) {
  json j;
  if (c.request_start) {
    j["request_start"] = true;
    j["request"] = c.params;
  } else {
    j["function"] = c.function;
    j["params"] = c.params;
  }
  j["script"] = c.script;
  if (c.min_level != 0) j["min_level"] = c.min_level;
  if (c.group != 0) j["group"] = c.group;
  return j.dump();
}

// Releases the loaded form and the per-call state.
void release() {
  tavo_free_global_copy();
  tavo_free_wl_buffer();
  tavo_set_cur_php_fname(nullptr, nullptr, 1);
  tavo_free_func_params_new();
  tavo_free_queue();
  g_hooks.clear();
}

// Loads the installed files; the pattern database form when pattern_db.
bool load(bool pattern_db, std::FILE *report) {
  release();
  if (!pattern_db) {
    unlink(tavo::kPlainPatternDb);
    unlink(tavo::kVersionedPatternDb);
  }
  tavo_pd_set_v2_database_paths(tavo::kVersionedPatternDb, tavo::kPlainPatternDb);
  if (tavo_make_global_copy(nullptr) != 0 || tavo_get_database_version() != (pattern_db ? 1 : 0)) {
    std::fprintf(report, "%s: the library did not load the rules\n", pattern_db ? "pattern database" : "rules dump");
    return false;
  }
  tavo_func_foreach(collect_hook);
  return true;
}

}  // namespace

void require_private_rule_directory() {
  struct statfs fs;
  const char *ns = std::getenv("TAVO_PRIVATE_NS");
  if (ns == nullptr || std::strcmp(ns, "1") != 0 || statfs(tavo::kOptsDir, &fs) != 0 ||
      static_cast<long>(fs.f_type) != kTmpfsMagic)
    throw std::runtime_error(std::string("test installs the rules into ") + tavo::kOptsDir +
                             ": run it inside scripts/private-run, where that directory is private");
}

int run_rule_tests(const json &doc, std::FILE *report) {
  RuleSet rs = read_rule_set(doc);
  std::vector<ExampleCall> examples = read_examples(doc);
  install_rule_set(rs, InstallOptions{});
  static const std::string malware_dir = std::string(tavo::kOptsDir) + "/malware";
  tavo_set_malware_directory_config(malware_dir.c_str());
  int failures = 0, run = 0;
  const struct {
    const char *name;
    bool pattern_db;
    bool present;
  } forms[] = {{"pattern database", true, rs.pattern_database.has_value()},
               {"rules dump", false, rs.rules_dump.has_value()}};
  for (const auto &form : forms) {
    if (!form.present) continue;
    if (!load(form.pattern_db, report)) {
      ++failures;
      continue;
    }
    for (const ExampleCall &c : examples) {
      if (form.pattern_db ? !c.in_pattern_db : !c.in_rules_dump) continue;
      ++run;
      Outcome o = c.request_start ? run_request_start(c) : run_call(c);
      bool ok = o.hooked && (c.must_block ? o.blocked && o.rule_id == c.rule_id : !o.blocked);
      if (ok) continue;
      ++failures;
      std::string got = !o.hooked ? "the function is not hooked"
                        : o.blocked ? "blocked by rule " + std::to_string(o.rule_id) + " (" + o.info + ")"
                        : o.action == TAVO_ACTION_INTERNAL ? "not blocked (internal verdict of rule " + std::to_string(o.rule_id) + ")"
                        : o.action != 0 ? "not blocked (verdict action " + std::to_string(o.action) + ")"
                                        : "not blocked";
      std::fprintf(report, "%s: rule %u: %s %s: %s: got %s\n", form.name, c.rule_id, c.must_block ? "block" : "pass",
                   c.place.c_str(), describe(c).c_str(), got.c_str());
    }
    // The next form is loaded from the files that remain.
  }
  release();
  tavo_set_malware_directory_config(nullptr);
  std::fprintf(report, "%d example checks, %d failed\n", run, failures);
  return failures;
}

}  // namespace rulec
