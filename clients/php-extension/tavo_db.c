/*
 * tavo_db.c - settings, loading, reloading and releasing the rule database.
 *
 * Design: the library holds one loaded database per process. The module
 * loads it at module start and, at request start, reloads it without a
 * restart when the files changed: at most once per tavo.reload_interval
 * seconds (default 1) it stats the watched files (both database forms in
 * both fixed directories, the whitelist and the per-script rules index;
 * the compiled exclusion pattern is handled by tavo_load_exclude_list
 * itself), one stat each, and reloads when one is not what it was: another
 * device or inode (renamed over), size or time (in either direction, so a
 * rollback to older files is taken up), appeared or disappeared. The
 * stamps are taken before loading, so a file replaced during a load is
 * seen as changed at the next check.
 *
 * The form never changes silently. While no database file of any form is
 * there, or the pattern database the loaded copy came from is missing for
 * less than tavo.form_change_delay seconds, the loaded copy stays (its
 * mapping outlives the name) and a "kept" event says so once per reason. Every load
 * is an event with the form, path and signature; a change of form is a
 * "form_change" event of its own.
 *
 * A reload releases the copy in hand first (the library holds one copy at
 * a time). When the load fails it is tried once more at once (a writer may
 * just have finished replacing the file); when that fails too, the module
 * says that no rule database is loaded (the module entry then binds the
 * hooks to nothing, putting the original handlers back) and tries again
 * at every later check, with an "unchecked" event at request start until a
 * database loads: the process is never unprotected silently.
 *
 * What cannot be survived: a mapped database file truncated in place
 * while a check reads it (the read of a page past the new end raises
 * SIGBUS). The library maps only files it has checked and a reload maps
 * the new contents, so an in-place copy that completes between checks is
 * taken up at the next reload; files are to be replaced by renaming a
 * complete new file over them (tavo-rulec install).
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

/* One watched file: its identity when the loaded copy was taken. Any
 * difference (another inode or device, another size, another time in
 * either direction, appearance or disappearance) makes the module reload:
 * a rename over the file, an in-place copy and a rollback to older files
 * are all seen. */
typedef struct watched_file {
  const char *path;
  bool exists;
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
} watched_file;

/* The kinds of watched files. */
typedef enum watched_kind { kPatternDb = 0, kRulesDump = 1, kOther = 2 } watched_kind;

static struct {
  watched_file files[kMaxWatched];
  watched_kind kinds[kMaxWatched];
  int file_count;
  char app_whitelist[512];     /* applications/NAME_rules_whitelist */
  bool loaded;                 /* a database is loaded */
  bool pattern_db;             /* ... and it is the pattern database */
  bool have_checked;
  struct timespec last_check;  /* monotonic time of the last reload check */
  const char *kept_why;        /* why the loaded copy is kept while its files are missing, NULL when not */
  bool new_settings;           /* the settings changed since the load: its files are not the ones watched now */
  time_t missing_since;        /* monotonic second the pattern database went missing */
  zend_long loads;             /* successful loads, the first one included */
  zend_long failures;          /* loads that failed */
} tx_db;

static void watch(const char *path, watched_kind kind) {
  tx_db.kinds[tx_db.file_count] = kind;
  tx_db.files[tx_db.file_count++].path = path;
}

/* The files whose change makes the module reload. */
static void watch_list_init(void) {
  tx_db.file_count = 0;
  /* A configured pattern database replaces both fixed candidates. */
  if (tx_cfg.pattern_db != NULL) {
    watch(tx_cfg.pattern_db, kPatternDb);
  } else {
    watch(kVersionedDir "/.rules.v2", kPatternDb);
    watch(kOptsDir "/.rules.v2", kPatternDb);
  }
  watch(kVersionedDir "/.rules", kRulesDump);
  watch(kVersionedDir "/.rulesdump", kRulesDump);
  watch(kOptsDir "/.rules", kRulesDump);
  watch(kOptsDir "/.rulesdump", kRulesDump);
  watch(kOptsDir "/phpmorvel.compiled.rules/autorules.slist", kOther);
  watch(kOptsDir "/phpmorvel.compiled.rules/autorules.slistdump", kOther);
  if (tx_cfg.app_name != NULL) {
    snprintf(tx_db.app_whitelist, sizeof tx_db.app_whitelist, kOptsDir "/applications/%s_rules_whitelist",
             tx_cfg.app_name);
    watch(tx_db.app_whitelist, kOther);
  } else {
    watch(kOptsDir "/rules_whitelist", kOther);
  }
}

static watched_file identity_of(const char *path) {
  struct stat st;
  watched_file f = {.path = path, .exists = stat(path, &st) == 0};
  if (f.exists) {
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = st.st_size;
    f.mtime = st.st_mtim;
  }
  return f;
}

static void take_stamps(void) {
  for (int i = 0; i < tx_db.file_count; i++) tx_db.files[i] = identity_of(tx_db.files[i].path);
}

static bool same_identity(const watched_file *a, const watched_file *b) {
  if (a->exists != b->exists) return false;
  if (!a->exists) return true;
  return a->dev == b->dev && a->ino == b->ino && a->size == b->size && a->mtime.tv_sec == b->mtime.tv_sec &&
         a->mtime.tv_nsec == b->mtime.tv_nsec;
}

/* One stat per watched file: true when one is not what it was when the
 * stamps were taken. Fills present[kind] with whether a file of each kind
 * exists now. */
static bool files_changed(bool present[3]) {
  bool changed = false;
  present[kPatternDb] = present[kRulesDump] = present[kOther] = false;
  for (int i = 0; i < tx_db.file_count; i++) {
    watched_file now = identity_of(tx_db.files[i].path);
    if (now.exists) present[tx_db.kinds[i]] = true;
    if (!same_identity(&now, &tx_db.files[i])) changed = true;
  }
  return changed;
}

static const char *form_name(bool pattern_db) {
  return pattern_db ? "pattern database" : "rules dump";
}

void tx_db_apply_settings(void) {
  tavo_set_exclude_list_opt(1);
  /* Kept by pointer: tx_cfg's copies live until they are replaced here
   * (tavo_settings.c frees an old copy only after this call). Without a
   * configured path the fixed candidates are set again, so the library
   * never keeps a freed one. */
  tavo_set_malware_directory_config(tx_cfg.malware_dir);
  tavo_counter_saver_set_active(tx_cfg.counters, tx_cfg.counters);
  if (tx_cfg.pattern_db != NULL) {
    tavo_pd_set_v2_database_paths(tx_cfg.pattern_db, tx_cfg.pattern_db);
  } else {
    tavo_pd_set_v2_database_paths(kVersionedDir "/.rules.v2", kOptsDir "/.rules.v2");
  }
  watch_list_init();
  tx_db.new_settings = true;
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
  tx_db.new_settings = false;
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

static void event_loaded(const char *event) {
  tx_event_db(event, form_name(tx_db.pattern_db), tavo_get_current_db_path(), (long long)tavo_get_current_db_sig(),
              -1, NULL);
}

int tx_db_load(void) {
  int rc = load_once();
  if (rc == TAVO_LOAD_OK) {
    event_loaded("load");
  } else {
    tx_event_db("load_failed", NULL, NULL, 0, rc,
                "no rule database could be loaded: hooked calls are not checked until one loads");
  }
  return rc;
}

static void reload(void) {
  bool had = tx_db.loaded, had_pattern_db = tx_db.pattern_db;
  release_copy();
  int rc = load_once();
  if (rc != TAVO_LOAD_OK) {
    tx_event_db("reload_failed", NULL, NULL, 0, rc, "reload failed; loading again");
    release_copy();
    rc = load_once();
  }
  if (rc != TAVO_LOAD_OK) {
    tx_event_db("load_failed", NULL, NULL, 0, rc,
                "reload failed again: no rule database is loaded; hooked calls are not checked until one loads");
    return;
  }
  event_loaded("reload");
  if (had && had_pattern_db != tx_db.pattern_db) {
    tx_event_db("form_change", form_name(tx_db.pattern_db), tavo_get_current_db_path(), 0, -1,
                "the %s replaces the %s", form_name(tx_db.pattern_db), form_name(had_pattern_db));
  }
}

/* Whether the loaded copy stays although its files changed: while no
 * database file of any form is there, and while the pattern database the
 * loaded copy came from is missing for less than tavo.form_change_delay
 * seconds (a file briefly missing while an update is copied in must not
 * switch the form). Reports the first check that keeps it. */
static bool keep_loaded(const bool present[3], time_t now) {
  const char *why = NULL;
  if (!present[kPatternDb] && !present[kRulesDump]) {
    why = "no rule database file is there: the loaded one stays until one appears";
  } else if (tx_db.pattern_db && !present[kPatternDb]) {
    if (tx_db.missing_since == 0) tx_db.missing_since = now;
    if (now - tx_db.missing_since < tx_cfg.form_change_delay) {
      why = "the pattern database file is missing: the loaded one stays until it is back, or the rules dump "
            "is loaded after tavo.form_change_delay seconds";
    }
  }
  if (present[kPatternDb]) tx_db.missing_since = 0;
  if (why == NULL) return false;
  if (why != tx_db.kept_why) {
    tx_event_db("kept", form_name(tx_db.pattern_db), tavo_get_current_db_path(), 0, -1, "%s", why);
  }
  tx_db.kept_why = why;
  return true;
}

bool tx_db_maybe_reload(bool force) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  /* Whole nanoseconds, not seconds: a check just before a second ends is
   * not followed by another just after it. */
  long long elapsed = (long long)(now.tv_sec - tx_db.last_check.tv_sec) * 1000000000LL +
                      (now.tv_nsec - tx_db.last_check.tv_nsec);
  if (!force && tx_db.have_checked && elapsed < (long long)tx_cfg.reload_interval * 1000000000LL) {
    return false;
  }
  tx_db.have_checked = true;
  tx_db.last_check = now;
  /* The exclusion pattern: read again when its file is newer. */
  tavo_load_exclude_list(NULL);
  bool present[3];
  bool changed = files_changed(present);
  if (!changed) {
    tx_db.kept_why = NULL;
    tx_db.missing_since = 0;
    if (!force && tx_db.loaded) return false;
  }
  /* A forced reload (tavo_reload()) still keeps a copy whose files are
   * missing: the caller asks for the files that are there. */
  /* After a change of settings (a pool's pattern database) the loaded
   * copy is not what the settings ask for: no keeping. */
  if (tx_db.loaded && !tx_db.new_settings && keep_loaded(present, now.tv_sec + 1)) return false;
  tx_db.new_settings = false;
  tx_db.kept_why = NULL;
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
  tx_request_forget_env();
  tavo_free_cur_php_fname();
  tavo_free_func_params_new();
  tavo_set_malware_directory_config(NULL);
  memset(&tx_db, 0, sizeof tx_db);
}
