/*
 * tavo_db.c - settings, loading, reloading and releasing the rule database.
 *
 * Design: the library holds one loaded database per process. The module
 * loads it at module start and, at request start, reloads it without a
 * restart when the files changed: at most once per tavo.reload_interval
 * seconds (default 1) it stats the watched files (both database forms in
 * both fixed directories, the whitelist and the per-script rules index;
 * the compiled exclusion pattern is handled by tavo_load_exclude_list
 * itself) and reloads when one moved forward, appeared or disappeared.
 * The stamps are taken before loading, so a file replaced during a load is
 * seen as newer at the next check.
 *
 * A reload releases the copy in hand first (the library holds one copy at
 * a time). When the load fails it is tried once more at once (a writer may
 * just have finished replacing the file); when that fails too, the module
 * logs that no rule database is loaded (the module entry then binds the
 * hooks to nothing, putting the original handlers back) and tries again
 * at every later check, logging at every request start
 * until a database loads: the process is never unprotected silently.
 *
 * The per-check cost: one monotonic clock read (vDSO, no system call) per
 * request start; the stats only once per interval.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include <sys/stat.h>
#include <time.h>

#define kOptsDir "/usr/share/tavo-php-opts"
#define kVersionedDir kOptsDir "/sigs/PA_RULES_VERSION"
#define kMaxWatched 12

/* One watched file: whether it existed and its modification time when the
 * loaded copy was taken. */
typedef struct watched_file {
  const char *path;
  bool exists;
  struct timespec mtime;
} watched_file;

static struct {
  watched_file files[kMaxWatched];
  int file_count;
  char app_whitelist[512];     /* applications/NAME_rules_whitelist */
  bool loaded;                 /* a database is loaded */
  bool pattern_db;             /* ... and it is the pattern database */
  bool have_checked;
  struct timespec last_check;  /* monotonic time of the last reload check */
  zend_long loads;             /* successful loads, the first one included */
  zend_long failures;          /* loads that failed */
} tx_db;

/* The files whose change makes the module reload. */
static void watch_list_init(void) {
  static const char *const fixed[] = {
      kVersionedDir "/.rules.v2", kOptsDir "/.rules.v2",
      kVersionedDir "/.rules",    kVersionedDir "/.rulesdump",
      kOptsDir "/.rules",         kOptsDir "/.rulesdump",
      kOptsDir "/phpmorvel.compiled.rules/autorules.slist",
      kOptsDir "/phpmorvel.compiled.rules/autorules.slistdump",
  };
  int n = 0;
  /* A configured pattern database replaces both fixed candidates. */
  size_t first = 0;
  if (tx_cfg.pattern_db != NULL) {
    tx_db.files[n++].path = tx_cfg.pattern_db;
    first = 2;
  }
  for (size_t i = first; i < sizeof fixed / sizeof fixed[0]; i++) tx_db.files[n++].path = fixed[i];
  if (tx_cfg.app_name != NULL) {
    snprintf(tx_db.app_whitelist, sizeof tx_db.app_whitelist, kOptsDir "/applications/%s_rules_whitelist",
             tx_cfg.app_name);
    tx_db.files[n++].path = tx_db.app_whitelist;
  } else {
    tx_db.files[n++].path = kOptsDir "/rules_whitelist";
  }
  tx_db.file_count = n;
}

static void take_stamps(void) {
  for (int i = 0; i < tx_db.file_count; i++) {
    struct stat st;
    watched_file *f = &tx_db.files[i];
    f->exists = stat(f->path, &st) == 0;
    f->mtime = f->exists ? st.st_mtim : (struct timespec){0, 0};
  }
}

/* True when a watched file moved forward, appeared or disappeared since the
 * stamps were taken. */
static bool files_changed(void) {
  for (int i = 0; i < tx_db.file_count; i++) {
    struct stat st;
    const watched_file *f = &tx_db.files[i];
    bool exists = stat(f->path, &st) == 0;
    if (exists != f->exists) return true;
    if (exists && (st.st_mtim.tv_sec > f->mtime.tv_sec ||
                   (st.st_mtim.tv_sec == f->mtime.tv_sec && st.st_mtim.tv_nsec > f->mtime.tv_nsec))) {
      return true;
    }
  }
  return false;
}

void tx_db_apply_settings(void) {
  tavo_set_exclude_list_opt(1);
  /* Kept by pointer: tx_cfg's copies live until tx_db_shutdown. */
  tavo_set_malware_directory_config(tx_cfg.malware_dir);
  tavo_counter_saver_set_active(tx_cfg.counters, tx_cfg.counters);
  if (tx_cfg.pattern_db != NULL) tavo_pd_set_v2_database_paths(tx_cfg.pattern_db, tx_cfg.pattern_db);
  watch_list_init();
}

/* Gives back what a load took, so that the next load starts clean; the
 * per-script rule files are read again after it. */
static void release_copy(void) {
  tavo_free_global_copy();
  tavo_free_wl_buffer();
  tavo_free_queue();
  tx_db.loaded = false;
  tx_db.pattern_db = false;
}

static int load_once(void) {
  take_stamps();
  global_copy_args args = {NULL, tx_cfg.app_name};
  int rc = tavo_make_global_copy(tx_cfg.app_name != NULL ? &args : NULL);
  tavo_load_exclude_list(NULL);
  if (rc == TAVO_LOAD_OK) {
    tx_db.loaded = true;
    tx_db.pattern_db = tavo_get_database_version() == 1;
    tx_db.loads++;
  } else {
    tx_db.failures++;
  }
  return rc;
}

static void log_loaded(const char *what) {
  tx_log("%s the %s %s (signature %lld)", what, tx_db.pattern_db ? "pattern database" : "rules dump",
         tavo_get_current_db_path(), (long long)tavo_get_current_db_sig());
}

int tx_db_load(void) {
  int rc = load_once();
  if (rc != TAVO_LOAD_OK) {
    tx_log("no rule database could be loaded (code %d): hooked calls are not checked until one loads", rc);
  }
  return rc;
}

static void reload(void) {
  release_copy();
  int rc = load_once();
  if (rc != TAVO_LOAD_OK) {
    tx_log("reload failed (code %d); loading again", rc);
    release_copy();
    rc = load_once();
  }
  if (rc == TAVO_LOAD_OK) {
    log_loaded("reloaded");
  } else {
    tx_log("reload failed again (code %d): no rule database is loaded; hooked calls are not checked until one loads",
           rc);
  }
}

bool tx_db_maybe_reload(bool force) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  if (!force && tx_db.have_checked && now.tv_sec - tx_db.last_check.tv_sec < tx_cfg.reload_interval) {
    return false;
  }
  tx_db.have_checked = true;
  tx_db.last_check = now;
  /* The exclusion pattern: read again when its file is newer. */
  tavo_load_exclude_list(NULL);
  if (!force && tx_db.loaded && !files_changed()) return false;
  reload();
  return true;
}

bool tx_db_loaded(bool *pattern_db) {
  if (pattern_db != NULL) *pattern_db = tx_db.pattern_db;
  return tx_db.loaded;
}

void tx_db_counts(zend_long *loads, zend_long *failures) {
  *loads = tx_db.loads;
  *failures = tx_db.failures;
}

void tx_db_shutdown(void) {
  release_copy();
  tavo_free_exclude_list();
  stat_rgx_time.tv_sec = 0;
  stat_rgx_time.tv_nsec = 0;
  tavo_free_internal_config();
  tavo_clean_global_server();
  tavo_free_cur_php_fname();
  tavo_free_func_params_new();
  tavo_set_malware_directory_config(NULL);
  memset(&tx_db, 0, sizeof tx_db);
}
