// Loading, checking and releasing as the PHP-side module does it, for the
// soak's worker and reference processes.
//
// A load chooses its form: the pattern database (its default fixed paths),
// or the rules dump with the pattern database paths pointing nowhere,
// either by the loader's own choice (the prepared form, which the writer
// always renames into place after the dump file, is at least as new) or
// restored from the dump file named explicitly. The form actually loaded
// is read back from the loader's state.
//
// A check is the module's sequence for one hooked call: the function's
// information, the parameter slots, the parameter check with a mark, the
// call's check and the action filter, then the history. A request start
// sets the script (its own storage is its identity) and runs the
// request-start check. Nothing here allocates per check.
#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ruledb/global_copy.h"
#include "ruledb/paths.h"
#include "soak/soak.h"
#include "tavo.h"

namespace soak {

namespace {

constexpr char kAbsentPatternDb[] = "/usr/share/tavo-php-opts/no-pattern-database/.rules.v2";
constexpr char kMalwareDir[] = "/usr/share/tavo-php-opts/malware";
constexpr uint32_t kAskedAction = 7;
constexpr size_t kMaxFunctions = 64;
constexpr size_t kValueMax = 4096;

// The pattern database entries of the loaded database, by function index
// of the check list (null: not hooked there). Rebuilt after each load.
struct EntryTable {
  const CheckList *list;
  const function_entry *entries[kMaxFunctions];
} g_entries;

void note_entry(const char *name, const unsigned char *, int hooked, int, const function_entry *entry) {
  if (name == nullptr || hooked != 1) return;
  const CheckList &list = *g_entries.list;
  for (size_t i = 0; i < list.functions.size() && i < kMaxFunctions; ++i) {
    if (list.functions[i] == name && g_entries.entries[i] == nullptr) g_entries.entries[i] = entry;
  }
}

uint32_t fnv1a(const char *s) {
  uint32_t h = 2166136261u;
  for (; *s != '\0'; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
  return h;
}

uint8_t recognizer_code(const char *r) {
  if (r == nullptr) return 0;
  if (strcmp(r, "Common recognizer") == 0) return 1;
  if (strcmp(r, "Internal recognizer") == 0) return 2;
  if (strcmp(r, "Log recognizer") == 0) return 3;
  return 9;
}

Verdict verdict_of(const check_result &r, bool hooked, bool mark_hit) {
  Verdict v{};
  v.hooked = hooked ? 1 : 0;
  v.mark_hit = mark_hit ? 1 : 0;
  v.rce_flag = static_cast<uint8_t>(tavo_is_rce_logger_log_mode());
  v.recognizer = recognizer_code(r.recognizer);
  v.status = r.status;
  v.action = r.action;
  v.rule_id = r.rule_id;
  v.category = r.category;
  v.filtered_action = tavo_result_action(&r, kAskedAction);
  v.info_hash = r.info != nullptr ? fnv1a(static_cast<const char *>(r.info)) : 0;
  v.reserved = r.reserved;
  return v;
}

Verdict request_start(const CheckList &list, const Check &c) {
  const char *script = list.scripts[c.script].c_str();
  tavo_packets_stats_rinit();
  tavo_queue_buffer_init(8);
  tavo_clear_prepared_buffer();
  tavo_fix_prepared_buffer();
  tavo_set_cur_php_fname(script, nullptr, 1);
  tavo_reset_logger_rce();
  check_result r;
  tavo_check_chain_rinit(&r, c.log_mode, c.min_level, c.group_id, script);
  return verdict_of(r, true, false);
}

Verdict hooked_call(const CheckList &list, const Check &c, bool pattern_db) {
  const char *function = list.functions[c.function].c_str();
  char info[3];
  const function_entry *entry = nullptr;
  if (pattern_db) {
    entry = c.function < kMaxFunctions ? g_entries.entries[c.function] : nullptr;
    if (entry == nullptr) return Verdict{};
    tavo_pd_database_make_info(entry, reinterpret_cast<unsigned char *>(info));
  } else if (tavo_is_function_hooked(function, info) == nullptr) {
    return Verdict{};
  }
  tavo_free_func_params_new();
  for (uint32_t i = 0; i < c.param_count; ++i) {
    const std::string &p = list.strings[c.first_param + i];
    tavo_add_func_param_new(p.data(), p.size());
  }
  // The check may upper-case the value's first byte: it gets a copy.
  char value[kValueMax];
  size_t length = 0;
  if (c.value_param < c.param_count) {
    const std::string &v = list.strings[c.first_param + c.value_param];
    length = v.size() < kValueMax ? v.size() : kValueMax - 1;
    memcpy(value, v.data(), length);
  }
  value[length] = '\0';
  char mark = info[0];
  tavo_reset_logger_rce();
  tavo_param_check(&mark, nullptr, tavo_get_params_flags(info));
  check_result r;
  if (pattern_db) {
    tavo_pd_database_check(&r, entry, value, length, c.log_mode, c.min_level, c.group_id);
  } else {
    tavo_check_chain(nullptr, &r, c.log_mode, function, value, length, c.min_level, c.group_id);
  }
  Verdict v = verdict_of(r, true, mark != info[0]);
  tavo_queue_buffer_add(info[0]);
  return v;
}

}  // namespace

bool same_verdict(const Verdict &a, const Verdict &b) { return memcmp(&a, &b, sizeof a) == 0; }

int load_form(Form form) {
  tavo_set_malware_directory_config(kMalwareDir);
  tavo_counter_saver_set_active(1, 1);
  int rc;
  if (form == Form::kPatternDb) {
    tavo_pd_set_v2_database_paths(tavo::kVersionedPatternDb, tavo::kPlainPatternDb);
    rc = tavo_make_global_copy(nullptr);
    if (rc == TAVO_LOAD_OK && tavo_get_database_version() != 1) rc = -1;
  } else {
    tavo_pd_set_v2_database_paths(kAbsentPatternDb, kAbsentPatternDb);
    global_copy_args args = {tavo::kPlainRulesDump, nullptr};
    rc = tavo_make_global_copy(form == Form::kRestored ? &args : nullptr);
    if (rc == TAVO_LOAD_OK && tavo_get_database_version() != 0) rc = -1;
  }
  if (rc != TAVO_LOAD_OK) {
    fprintf(stderr, "soak: loading form %d failed (%d)\n", static_cast<int>(form), rc);
    release_all();
    return -1;
  }
  stat_rgx_time = {0, 0};
  tavo_load_exclude_list(nullptr);
  if (form == Form::kPatternDb) return static_cast<int>(Form::kPatternDb);
  // A restore leaves free as the release function; a mapping its own.
  return static_cast<int>(tavo::g_copy.release == free ? Form::kRestored : Form::kMapped);
}

void release_all() {
  tavo_free_global_copy();
  tavo_free_exclude_list();
  stat_rgx_time = {0, 0};
  tavo_free_wl_buffer();
  tavo_free_queue();
  tavo_free_cur_php_fname();
  tavo_set_malware_directory_config(nullptr);
}

void run_checks(const CheckList &list, Verdict *out) {
  const bool pattern_db = tavo_get_database_version() == 1;
  g_entries = {};
  g_entries.list = &list;
  if (pattern_db) tavo_pd_database_func_foreach(note_entry);
  for (size_t i = 0; i < list.checks.size(); ++i) {
    const Check &c = list.checks[i];
    out[i] = c.request_start ? request_start(list, c) : hooked_call(list, c, pattern_db);
  }
  tavo_reset_logger_rce();
}

Memory memory_now() {
  Memory m{-1, -1, -1};
  if (FILE *f = fopen("/proc/self/statm", "r")) {
    long size = 0, resident = 0;
    if (fscanf(f, "%ld %ld", &size, &resident) == 2) {
      const long page_kib = sysconf(_SC_PAGESIZE) / 1024;
      m.rss_kib = resident * page_kib;
      m.virtual_kib = size * page_kib;
    }
    fclose(f);
  }
  struct mallinfo2 mi = mallinfo2();
  m.heap_bytes = static_cast<long>(mi.uordblks + mi.hblkhd);
  return m;
}

}  // namespace soak
