// Fuzz target "checks": the per-call checks themselves, against one fixed
// rule set in both database forms. The rule database stays the same for
// the whole run; what is mutated is what an attacker chooses: parameter
// values, the script name and the checked value.
//
// Set-up (once, LLVMFuzzerInitialize, inside the private mount namespace of
// scripts/private-run): the example rule set as the rule compiler built it
// (TAVO_FUZZ_RULEC_OUT) is installed in the fixed directory, the example
// exclusion list is compiled into the fixed compiled pattern file, the
// rules dump is loaded with tavo_make_global_copy (the pattern database
// paths point nowhere, so the dump is chosen) with its whitelist, script
// index and exclusion pattern, and its dictionary is read with
// tavo_func_foreach. Then the pattern database is mapped beside it with
// tavo_pd_database_init and its function entries are read with
// tavo_pd_database_func_foreach. A module never holds both forms at once;
// here each check reads only its own form's records (tavo_check_chain and
// tavo_param_check the dump's, tavo_pd_database_check the mapping's), and
// the dump's request-start check, which is asked only while no pattern
// database is mapped, runs with the mapping hidden for that one call.
//
// Input:
//   byte 0   flags: bit 0 log mode, bits 1-2 minimum level, bits 3-5 the
//            group id (kGroups), bit 6 the thread's RCE logger flag set
//            before the checks, bit 7 the false-positive test's wildcard;
//   byte 1   low 4 bits: the number of parameter values (0..11; the 11th is
//            refused by the slots); high 4 bits: extra check flags OR-ed
//            into the function's own for the parameter check;
//   part     the function: a name of the dictionary (or, for a name not in
//            it, the entry its bytes' sum chooses), for each form;
//   part     the script name;
//   part     the checked value;
//   parts    the parameter values (the last one may be the rest).
// For each form: the parameter check with the function's check flags, the
// call's check, the action filter, and the request-start checks (the
// checked value is the request's path and data); then the false-positive
// test of the value, and the per-script rules cache is emptied. Nothing
// is asserted but that every result is one the interface allows; the
// sanitizers catch the rest.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "exclusion/paths.h"
#include "fuzz/fuzz_support.h"
#include "ruledb/global_copy.h"
#include "ruledb/paths.h"
#include "ruledb/pattern_db.h"
#include "tavo.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGroups[] = {0, 1, 2, 3, 4, 5, 7, -1};
constexpr size_t kScriptMax = 5000;  // beyond the library's 4095-byte cut
constexpr uint32_t kAction = 0x51;   // the action a module asks about

struct Function {
  std::string name;
  const function_entry *entry;  // pattern database form only
};

struct State {
  std::vector<Function> dump;  // the rules dump's dictionary, sorted by name
  std::vector<Function> pd;    // the pattern database's entries, walk order
  // Two script name buffers used in turn: the name's address is its
  // identity for the per-script rules memo, so consecutive inputs never
  // share one.
  char scripts[2][kScriptMax + 1];
  int next_script;
  std::string pd_path;
  std::string absent_path;
} g;

const char kMalwareDir[] = "/usr/share/tavo-php-opts/malware";

std::string read_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  if (!in) {
    fprintf(stderr, "checks_fuzz: cannot read %s\n", path.c_str());
    abort();
  }
  return ss.str();
}

// The administrator's list as exclcomp combines it: "(L1)|L2|...|Ln".
std::string combined_exclusions(const std::string &list) {
  std::string out;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    out += out.empty() ? "(" + line + ")" : "|" + line;
  }
  return out;
}

void install_rule_set() {
  const fs::path from = TAVO_FUZZ_RULEC_OUT;
  std::error_code ec;
  for (const char *name : {".rules", ".rulesdump", "rules_whitelist", "applications",
                           "phpmorvel.compiled.rules", "malware"}) {
    fs::copy(from / name, fs::path(tavo::kOptsDir) / name,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fprintf(stderr, "checks_fuzz: cannot install %s: %s\n", name, ec.message().c_str());
      abort();
    }
  }
  std::ofstream(tavo::kLockFile).put('\n');
  std::string pattern = combined_exclusions(read_text(TAVO_FUZZ_EXCLUSION_LIST));
  tavo_compile_abs_regex(pattern.c_str(), tavo::kCompiledPatternPath, 0);
  g.pd_path = (from / ".rules.v2").string();
  g.absent_path = fuzz::scratch_dir() + "/absent.rules.v2";
}

void add_dump_function(const char *name, const unsigned char *, int, int, const function_entry *) {
  if (name != nullptr) g.dump.push_back({name, nullptr});
}

void add_pd_function(const char *name, const unsigned char *, int, int, const function_entry *entry) {
  g.pd.push_back({name != nullptr ? name : "", entry});
}

// The function of list named name, else the one the bytes' sum chooses.
const Function &choose(const std::vector<Function> &list, std::string_view name) {
  for (const Function &f : list) {
    if (f.name == name) return f;
  }
  size_t sum = 0;
  for (unsigned char c : name) sum += c;
  return list[sum % list.size()];
}

// With TAVO_FUZZ_VERBOSE set, names the verdict a check gave (to see that
// the seeds reach rules).
void note_verdict(const char *check, const check_result &r) {
  static const bool verbose = getenv("TAVO_FUZZ_VERBOSE") != nullptr;
  if (!verbose || r.status == TAVO_STATUS_NONE) return;
  char text[128];
  snprintf(text, sizeof text, "%s: rule %u action %d", check, r.rule_id, r.action);
  fuzz::note(text);
}

void require_sane(const char *check, const check_result &r) {
  note_verdict(check, r);
  bool status_ok = r.status == TAVO_STATUS_NONE || r.status == TAVO_STATUS_VERDICT;
  bool action_ok = r.action == 0 || r.action == TAVO_ACTION_LOG_ONLY || r.action == TAVO_ACTION_BLOCK ||
                   r.action == TAVO_ACTION_INTERNAL;
  if (!status_ok || !action_ok) abort();
  if (tavo_result_action(&r, kAction) != (r.action == TAVO_ACTION_INTERNAL ? 0 : kAction)) abort();
  // Read what the record points at, so the sanitizers see those bytes.
  if (r.recognizer != nullptr && strlen(r.recognizer) == 0) abort();
  if (r.info != nullptr) (void)strlen(static_cast<const char *>(r.info));
}

// Hides the pattern database mapping for the lifetime of this object.
class PatternDbHidden {
 public:
  PatternDbHidden() : saved_(tavo::g_pd) {
    tavo::g_pd.mapping = nullptr;
    tavo::g_pd.length = 0;
  }
  ~PatternDbHidden() { tavo::g_pd = saved_; }
  PatternDbHidden(const PatternDbHidden &) = delete;
  PatternDbHidden &operator=(const PatternDbHidden &) = delete;

 private:
  tavo::pattern_db_state saved_;
};

struct Call {
  int log_mode;
  int min_level;
  int group_id;
  bool rce;
  int wildcard;
  int extra_flags;
  std::string_view value;
};

// The parameter check of one call with flags; the mark must stay the
// letter or become its upper-case form.
void param_check(char letter, int flags) {
  char mark = letter;
  tavo_param_check(&mark, nullptr, flags);
  if (mark != letter && mark != static_cast<char>(toupper(static_cast<unsigned char>(letter)))) abort();
}

void check_dump_form(const Function &f, const Call &c) {
  char info[3] = {'e', 'd', '0'};
  const bool hooked = tavo_is_function_hooked(f.name.c_str(), info) != nullptr;
  if (c.rce) tavo_set_logger_rce(); else tavo_reset_logger_rce();
  param_check(info[0], (hooked ? tavo_get_params_flags(info) : 0) | c.extra_flags);
  std::string value(c.value);  // the check may upper-case its first byte
  check_result r;
  memset(&r, 0x5A, sizeof r);
  tavo_check_chain(nullptr, &r, c.log_mode, f.name.c_str(), value.data(), value.size(), c.min_level,
                   c.group_id);
  require_sane("dump", r);
  if (hooked) tavo_queue_buffer_add(info[0]);
  // The request-start check of the rules dump, with the value as the path.
  std::string path(c.value.substr(0, c.value.find('\0')));
  PatternDbHidden hidden;
  memset(&r, 0x5A, sizeof r);
  tavo_check_chain_rinit(&r, c.log_mode, c.min_level, c.group_id, path.c_str());
  require_sane("dump request start", r);
}

void check_pd_form(const Function &f, const Call &c) {
  unsigned char info[3];
  tavo_pd_database_make_info(f.entry, info);
  if (c.rce) tavo_set_logger_rce(); else tavo_reset_logger_rce();
  param_check(static_cast<char>(info[0]), tavo_get_params_flags(reinterpret_cast<const char *>(info)) |
                                             c.extra_flags);
  std::string value(c.value);
  check_result r;
  memset(&r, 0x5A, sizeof r);
  tavo_pd_database_check(&r, f.entry, value.data(), value.size(), c.log_mode, c.min_level, c.group_id);
  require_sane("pd", r);
  tavo_queue_buffer_add(static_cast<char>(info[0]));
  // The request-start checks: the pattern database's own (the caller
  // clears the record), then the chain, which the mapping decides.
  memset(&r, 0, sizeof r);
  if (tavo_pd_database_check_rinit(&r, c.min_level, c.group_id, c.value.data(), c.value.size()) != 1) abort();
  require_sane("pd request start", r);
  std::string path(c.value.substr(0, c.value.find('\0')));
  memset(&r, 0x5A, sizeof r);
  tavo_check_chain_rinit(&r, c.log_mode, c.min_level, c.group_id, path.c_str());
  require_sane("pd request start chain", r);
}

// Gives back everything the set-up loaded (at exit, so that the leak
// checkers see only what the checks would leak).
void release_all() {
  tavo_pd_database_deinit();
  tavo_free_global_copy();
  tavo_free_exclude_list();
  tavo_free_wl_buffer();
  tavo_free_queue();
  tavo_clean_global_server();
  tavo_set_malware_directory_config(nullptr);
  tavo_free_cur_php_fname();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::require_private_mounts();
  install_rule_set();
  tavo_set_malware_directory_config(kMalwareDir);
  tavo_counter_saver_set_active(1, 1);
  tavo_pd_set_v2_database_paths(g.absent_path.c_str(), g.absent_path.c_str());
  if (tavo_make_global_copy(nullptr) != TAVO_LOAD_OK || tavo_get_database_version() != 0) {
    fprintf(stderr, "checks_fuzz: the example rules dump did not load\n");
    abort();
  }
  tavo_load_exclude_list(nullptr);
  tavo_func_foreach(add_dump_function);
  std::sort(g.dump.begin(), g.dump.end(), [](const Function &a, const Function &b) { return a.name < b.name; });
  tavo_pd_set_v2_database_paths(g.pd_path.c_str(), g.pd_path.c_str());
  if (tavo_pd_database_init() != 1 || tavo_pd_database_func_foreach(add_pd_function) != 1) {
    fprintf(stderr, "checks_fuzz: the example pattern database did not map\n");
    abort();
  }
  if (g.dump.empty() || g.pd.empty()) abort();
  tavo_queue_buffer_init(8);
  tavo_init_global_server();
  atexit(release_all);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Splitter in(data, size);
  const uint8_t flags = in.byte();
  const uint8_t counts = in.byte();
  Call c;
  c.log_mode = flags & 1;
  c.min_level = (flags >> 1) & 3;
  c.group_id = kGroups[(flags >> 3) & 7];
  c.rce = (flags & 0x40) != 0;
  c.wildcard = (flags >> 7) & 1;
  c.extra_flags = counts >> 4;
  const std::string_view function = in.part();
  const std::string_view script = in.part();
  c.value = in.part();

  tavo_free_func_params_new();
  const int values = (counts & 0x0F) % 12;
  for (int i = 0; i < values; ++i) {
    std::string_view v = in.part();
    if (tavo_add_func_param_new(v.data(), v.size()) != (i < 10 ? 0 : -1)) abort();
  }

  char *name = g.scripts[g.next_script];
  g.next_script ^= 1;
  const size_t n = std::min(script.size(), kScriptMax);
  memcpy(name, script.data(), n);
  name[n] = '\0';
  tavo_set_cur_php_fname(name, nullptr, 1);

  check_dump_form(choose(g.dump, function), c);
  check_pd_form(choose(g.pd, function), c);
  int fp = tavo_check_fp(c.value.data(), static_cast<int>(c.value.size()), c.wildcard);
  if (fp != 0 && fp != 1) abort();
  tavo_reset_logger_rce();
  tavo_set_cur_php_fname(nullptr, nullptr, 1);
  // The per-script rules cache keeps an entry per script name asked for
  // until it is emptied: every input starts from an empty one, so that the
  // run's memory stays bounded and an input replays alone as it ran.
  tavo_free_queue();
  return 0;
}
