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
 * A failed reload keeps the loaded copy. The library holds one copy at a
 * time and a load never releases the one in hand, so the new files are
 * first loaded in a forked child (tavo_trial.c); only when the child
 * loaded them, and kept to the pattern database in use whenever a pattern
 * database file is there (a damaged one must not hand the process over to
 * the rules dump, which carries other rules), does the process release
 * its copy and load for real. A refused reload is one "reload_refused" event
 * with the child's code; the files' identities are taken as seen, so the
 * next try comes with the next change, not at every request.
 *
 * The copy in hand cannot be kept when a file it may have mapped (the
 * pattern database, a prepared rules dump, the prepared script index) was
 * rewritten in place (same inode, other size or time): its mapping then
 * shows bytes no one has checked, or pages past a new end. Then, and when
 * no child can be started, the reload releases first and loads, as it
 * does when the real load after a good trial fails (the files changed in
 * between): the load is tried once more at once (a writer may just have
 * finished replacing the file); when that fails too, the module says that
 * no rule database is loaded (the module entry then binds the hooks to
 * nothing, putting the original handlers back) and tries again at every
 * later check, with an "unchecked" event at request start until a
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
#define kLockFile kOptsDir "/.tavo-lock"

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
  bool mapped[kMaxWatched];    /* a loaded copy may map this file */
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

static void watch(const char *path, watched_kind kind, bool mapped) {
  tx_db.kinds[tx_db.file_count] = kind;
  tx_db.mapped[tx_db.file_count] = mapped;
  tx_db.files[tx_db.file_count++].path = path;
}

/* The files whose change makes the module reload. */
static void watch_list_init(void) {
  tx_db.file_count = 0;
  /* A configured pattern database replaces both fixed candidates. */
  if (tx_cfg.pattern_db != NULL) {
    watch(tx_cfg.pattern_db, kPatternDb, true);
  } else {
    watch(kVersionedDir "/.rules.v2", kPatternDb, true);
    watch(kOptsDir "/.rules.v2", kPatternDb, true);
  }
  watch(kVersionedDir "/.rules", kRulesDump, false);
  watch(kVersionedDir "/.rulesdump", kRulesDump, true);
  watch(kOptsDir "/.rules", kRulesDump, false);
  watch(kOptsDir "/.rulesdump", kRulesDump, true);
  watch(kOptsDir "/phpmorvel.compiled.rules/autorules.slist", kOther, false);
  watch(kOptsDir "/phpmorvel.compiled.rules/autorules.slistdump", kOther, true);
  if (tx_cfg.app_name != NULL) {
    snprintf(tx_db.app_whitelist, sizeof tx_db.app_whitelist, kOptsDir "/applications/%s_rules_whitelist",
             tx_cfg.app_name);
    watch(tx_db.app_whitelist, kOther, false);
  } else {
    watch(kOptsDir "/rules_whitelist", kOther, false);
  }
  /* A restore of a rules dump file needs it: a refused reload for want of
   * it is tried again when it comes back. */
  watch(kLockFile, kOther, false);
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

void tx_db_release_library_copy(void) {
  tavo_free_global_copy();
  tavo_free_wl_buffer();
  tavo_free_queue();
}

int tx_db_make_library_copy(void) {
  global_copy_args args = {NULL, tx_cfg.app_name};
  return tavo_make_global_copy(tx_cfg.app_name != NULL ? &args : NULL);
}

/* Gives back what a load took, so that the next load starts clean; the
 * per-script rule files are read again after it. */
static void release_copy(void) {
  tx_db_release_library_copy();
  tx_db.loaded = false;
  tx_db.pattern_db = false;
}

static int load_once(void) {
  take_stamps();
  tx_db.new_settings = false;
  int rc = tx_db_make_library_copy();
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

/* True when a file the loaded copy may map was rewritten in place: the
 * same file (device and inode) as stamped, with another size or time. The
 * files that count are the mapped ones of the loaded form, and the
 * prepared script index, which both forms map. */
static bool mapped_file_rewritten(const watched_file fresh[]) {
  watched_kind loaded_kind = tx_db.pattern_db ? kPatternDb : kRulesDump;
  for (int i = 0; i < tx_db.file_count; i++) {
    const watched_file *was = &tx_db.files[i], *now = &fresh[i];
    bool mapped_by_loaded = tx_db.mapped[i] && (tx_db.kinds[i] == loaded_kind || tx_db.kinds[i] == kOther);
    if (mapped_by_loaded && was->exists && now->exists && was->dev == now->dev && was->ino == now->ino &&
        !same_identity(was, now)) {
      return true;
    }
  }
  return false;
}

/* Why the trial's outcome must not replace the loaded copy, or NULL when
 * it may. *code gets the library's code to report (-1: none). */
static const char *refusal(const tx_trial_result *t, const watched_file fresh[], int *code) {
  *code = -1;
  if (t->timed_out) return "the new files did not load in time (the trial load was stopped)";
  if (t->rc < 0) return t->signal != 0 ? "the trial load of the new files ended by a signal"
                                       : "the trial load of the new files ended without a result";
  if (t->rc != TAVO_LOAD_OK) {
    *code = t->rc;
    return "the new files do not load";
  }
  /* The loaded pattern database gives way to the rules dump only when no
   * pattern database file is there (after tavo.form_change_delay). With
   * the rules dump loaded, a damaged pattern database beside it changes
   * nothing: the new rules dump is taken. */
  if (tx_db.pattern_db && !t->pattern_db) {
    for (int i = 0; i < tx_db.file_count; i++) {
      if (tx_db.kinds[i] == kPatternDb && fresh[i].exists) {
        return "the pattern database file does not load (the rules dump would replace it)";
      }
    }
  }
  return NULL;
}

/* With a copy loaded whose files allow it, loads the files in a child
 * first. Returns true when the reload may go on, false when it was
 * refused: the loaded copy stays, the event says why, and the files as
 * they are now count as seen. */
static bool trial_allows_reload(void) {
  watched_file fresh[kMaxWatched];
  for (int i = 0; i < tx_db.file_count; i++) fresh[i] = identity_of(tx_db.files[i].path);
  if (mapped_file_rewritten(fresh)) return true;
  tx_trial_result trial;
  if (!tx_trial_load(&trial)) return true;
  int code;
  const char *why = refusal(&trial, fresh, &code);
  if (why == NULL) return true;
  memcpy(tx_db.files, fresh, sizeof(watched_file) * (size_t)tx_db.file_count);
  tx_db.failures++;
  char detail[32] = "";
  if (trial.signal != 0) snprintf(detail, sizeof detail, " (signal %d)", trial.signal);
  tx_event_db("reload_refused", form_name(tx_db.pattern_db), tavo_get_current_db_path(), 0, code,
              "%s%s: the loaded %s stays until the files change again", why, detail, form_name(tx_db.pattern_db));
  return false;
}

/* Returns false when the reload was refused and the loaded copy stays. */
static bool reload(void) {
  bool had = tx_db.loaded, had_pattern_db = tx_db.pattern_db;
  if (had && !trial_allows_reload()) return false;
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
    return true;
  }
  event_loaded("reload");
  if (had && had_pattern_db != tx_db.pattern_db) {
    tx_event_db("form_change", form_name(tx_db.pattern_db), tavo_get_current_db_path(), 0, -1,
                "the %s replaces the %s", form_name(tx_db.pattern_db), form_name(had_pattern_db));
  }
  return true;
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
  return reload();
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
