// Loading and releasing the global copy of the rule database.
//
// One load chooses the form: the pattern database when one can be mapped,
// otherwise the rules dump from the newer of its two locations (the
// versioned one on equal seconds), mapped from its prepared form when that
// is at least as new, else restored from the dump file while a shared lock
// on the lock file is held. Then the whitelist is read into the root
// record's whitelists map, the rules dump's patterns are brought to host
// byte order once, and the script index is loaded.
//
// The application whitelist name comes from the caller and becomes part of
// a path: a name containing "/" or naming "." or ".." is refused, and the
// system whitelist is read instead.

#include "ruledb/global_copy.h"

#include <fcntl.h>
#include <pcre.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "containers/typed_map.h"
#include "ruledb/db_path.h"
#include "ruledb/paths.h"
#include "ruledb/pattern_db.h"
#include "ruledb/script_rules.h"
#include "shared-storage/dump_key.h"
#include "shared-storage/mapped_release.h"
#include "util/newer_file.h"
#include "ruledb/prefault.h"
#include "util/pcre_image.h"

namespace tavo {

global_copy_state g_copy = {
    .loaded = nullptr,
    .region = nullptr,
    .release = free,
    .function_dict = nullptr,
    .domain_map = nullptr,
    .function_names = nullptr,
    .fp_map = nullptr,
    .fp_targets = nullptr,
    .pd_root = {},
};

void *loaded_whitelists() {
  return g_copy.loaded != nullptr ? static_cast<void *>(&g_copy.loaded->whitelists) : nullptr;
}

}  // namespace tavo

namespace {

using tavo::g_copy;

constexpr size_t kPathSize = 4096;

// Restores dump_path under a shared whole-file lock on the lock file,
// waiting for it. Returns TAVO_LOAD_OK (region may still be null when the
// restore failed), TAVO_LOAD_NO_LOCK_FILE when the lock file cannot be
// opened, TAVO_LOAD_LOCK_FAILED when it cannot be locked.
int restore_locked(const char *dump_path, void **region) {
  int fd = open(tavo::kLockFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TAVO_LOAD_NO_LOCK_FILE;
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (fcntl(fd, F_SETLKW, &lock) != 0) {
    close(fd);
    return TAVO_LOAD_LOCK_FAILED;
  }
  *region = brp_restore_dump(dump_path, tavo::kDumpKey);
  close(fd);  // releases the lock
  return TAVO_LOAD_OK;
}

// An application name that stays inside the applications directory.
bool safe_app_name(const char *name) {
  return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
         strcmp(name, "..") != 0;
}

void read_whitelist(const global_copy_args *args, typed_map *map) {
  const char *app = args != nullptr ? args->app_name : nullptr;
  if (app != nullptr && strncmp(app, "-1", 2) != 0 && safe_app_name(app)) {
    char path[kPathSize];
    int n = snprintf(path, sizeof path, "%s%s%s", tavo::kApplicationsDir, app,
                     tavo::kApplicationWhitelistSuffix);
    if (n > 0 && static_cast<size_t>(n) < sizeof path) {
      tavo_read_whitelist_from_file2(map, path, -1);
      return;
    }
  }
  tavo_read_whitelist_from_file2(map, tavo::kSystemWhitelist, -1);
}

// Converts one compiled pattern to host byte order. A pattern already in
// host order with no table pointer would only have its table pointer
// rewritten to null by PCRE; that write is skipped, so the pages of a mapped
// dump stay shared between processes instead of being copied on write.
void pattern_to_host_order(void *code, void *extra) {
  uint32_t magic;
  uint64_t tables;
  memcpy(&magic, code, sizeof magic);
  memcpy(&tables, static_cast<unsigned char *>(code) + tavo::kPcreTablesOffset, sizeof tables);
  if (magic == tavo::kPcreMagic && tables == 0) return;
  pcre_pattern_to_host_byte_order(static_cast<pcre *>(code), static_cast<pcre_extra *>(extra),
                                  nullptr);
}

void to_host_order(stored_regex &r) {
  if (r.size > 0) pattern_to_host_order(r.code, r.extra);
}

// Every entry of every list of a false-positive map.
void fp_map_to_host_order(target_map &map) {
  // lists lies unaligned in the region: its elements are read with memcpy.
  const auto *lists = reinterpret_cast<const unsigned char *>(map.lists);
  for (int32_t i = 0; i < map.list_count; ++i) {
    rule_record *e;
    memcpy(&e, lists + sizeof e * static_cast<size_t>(i), sizeof e);
    for (; e != nullptr; e = e->next) to_host_order(e->pattern);
  }
}

// The stored patterns that are matched with PCRE, brought to host byte
// order once per load.
void patterns_to_host_order(global_data *root) {
  for (rce_pattern *p = root->rce_patterns; p != nullptr; p = p->next) {
    if (p->size > 0) pattern_to_host_order(p->code, p->extra);
  }
  for (rule_record *r = root->all_rules; r != nullptr; r = r->next) {
    to_host_order(r->pattern);
    for (param_matcher *m : {&r->param_match, &r->first_param_match, &r->second_param_match}) {
      if (m->type == tavo::kMatchRegex) to_host_order(m->regex);
    }
    fp_map_to_host_order(r->fp_map);
  }
  fp_map_to_host_order(root->fp_map);
}

void clear_views() {
  g_copy.function_dict = g_copy.domain_map = g_copy.function_names = nullptr;
  g_copy.fp_map = nullptr;
  g_copy.fp_targets = nullptr;
}

// Picks the rules dump file: the only one present, else the later by whole
// seconds, the versioned one on a tie. Null when neither exists.
const char *choose_rules_dump(const char **prepared) {
  const tavo::file_choice choice = tavo::newer_file(tavo::kVersionedRulesDump, tavo::kPlainRulesDump);
  if (choice == tavo::file_choice::kNeither) return nullptr;
  const bool use_plain = choice == tavo::file_choice::kSecond;
  *prepared = use_plain ? tavo::kPlainPreparedDump : tavo::kVersionedPreparedDump;
  return use_plain ? tavo::kPlainRulesDump : tavo::kVersionedRulesDump;
}

int fail(int code) {
  tavo_free_global_copy();
  return code;
}

// Takes the mapped pattern database into use: the zeroed global_data record of
// the state stands in, with only the whitelist read into it.
int use_pattern_database(const global_copy_args *args) {
  tavo_set_database_version(1);
  memset(&g_copy.pd_root.whitelists, 0, sizeof g_copy.pd_root.whitelists);
  g_copy.loaded = &g_copy.pd_root;
  clear_views();
  read_whitelist(args, typed_of(&g_copy.pd_root.whitelists));
  tavo_load_script_rules();
  tavo::prefault_check_code();
  return TAVO_LOAD_OK;
}

// The region of the newer rules dump: its prepared form when that is at
// least as new, else restored from the dump file under the lock. Records
// the dump's path as the current database path. Null when nothing could be
// loaded (g_copy.release then unspecified).
void *restore_newer_dump() {
  const char *prepared = nullptr;
  const char *dump = choose_rules_dump(&prepared);
  if (dump == nullptr) return nullptr;
  char *db_path = tavo::current_db_path();
  strncpy(db_path, dump, tavo::kDbPathSize - 1);
  db_path[tavo::kDbPathSize - 1] = '\0';

  struct stat prepared_st, dump_st;
  bool has_prepared = stat(prepared, &prepared_st) == 0;
  bool has_dump = stat(dump, &dump_st) == 0;
  void *region = nullptr;
  if (has_prepared && has_dump && prepared_st.st_mtim.tv_sec >= dump_st.st_mtim.tv_sec) {
    region = brp_restore_mmap_dump(prepared, &g_copy.release);
  }
  if (region == nullptr) {
    if (!has_dump || restore_locked(dump, &region) != TAVO_LOAD_OK) return nullptr;
    g_copy.release = free;
  }
  return region;
}

// Takes a restored rules dump region into use: its global_data record (region
// pointer 0), the views of its fields, the whitelist, the patterns in host
// byte order and the script index.
int use_rules_dump(void *region, const global_copy_args *args) {
  if (region == nullptr) return fail(TAVO_LOAD_NOTHING);
  g_copy.region = region;
  auto *root = static_cast<global_data *>(brp_get_pointer_with_number(region, 0));
  if (root == nullptr) return fail(TAVO_LOAD_NO_ROOT);
  g_copy.loaded = root;
  g_copy.domain_map = &root->domain_map;
  g_copy.function_dict = &root->function_dict;
  g_copy.function_names = &root->function_names;
  memset(&root->whitelists, 0, sizeof root->whitelists);
  g_copy.fp_targets = &root->fp_targets;
  read_whitelist(args, typed_of(&root->whitelists));
  g_copy.fp_map = &root->fp_map;
  patterns_to_host_order(root);
  tavo_load_script_rules();
  tavo::prefault_check_code();
  return TAVO_LOAD_OK;
}

}  // namespace

int tavo_make_global_copy(const global_copy_args *args) {
  tavo_set_database_version(0);
  if (args != nullptr && args->dump_path != nullptr) {
    void *region = nullptr;
    int rc = restore_locked(args->dump_path, &region);
    if (rc != TAVO_LOAD_OK) return rc;
    g_copy.release = free;
    return use_rules_dump(region, args);
  }
  if (tavo_pd_database_init() == 1) return use_pattern_database(args);
  return use_rules_dump(restore_newer_dump(), args);
}

void tavo_free_global_copy(void) {
  if (g_copy.loaded != nullptr) {
    tavo_free_rules_whitelist(typed_of(&g_copy.loaded->whitelists));
    memset(g_copy.loaded, 0, tavo::kGlobalDataSize);
    g_copy.loaded = nullptr;
  }
  if (g_copy.region != nullptr) {
    g_copy.release(g_copy.region);
    g_copy.region = nullptr;
  }
  tavo_reset_script_rules();
  tavo::release_script_index();
  tavo_pd_database_deinit();
  clear_views();
}

int64_t tavo_get_current_db_sig(void) {
  pd_view view = tavo::pattern_db_view();
  if (const pattern_db_header *header = pd_header(view)) return header->signature;
  if (g_copy.loaded != nullptr) return g_copy.loaded->signature;
  return 0;
}
