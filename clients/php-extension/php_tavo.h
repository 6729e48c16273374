/*
 * php_tavo.h - the example protection module for PHP 8.2: the pieces its
 * files share.
 *
 * The module drives libtavo in the library's calling order:
 *   module start    settings (tx_db_apply_settings), loading (tx_db_load)
 *                   and the hooks on the internal functions the loaded
 *                   database names (tx_hooks_bind)
 *   request start   reload check (tx_db_maybe_reload), the request-start
 *                   steps and the request-start check (tavo_ext.c)
 *   each call       tx_hook_handler (tavo_hooks.c)
 *   module end      tx_db_shutdown, tx_hooks_shutdown
 *
 * The library's state is process-wide and it takes no lock, so the module
 * is for non-thread-safe PHP builds only (one request at a time per
 * process, as with php-fpm, mod_php prefork and the CLI).
 *
 * Internal names carry the prefix tx_ so they never meet the library's
 * exported tavo_ names.
 */
#ifndef PHP_TAVO_H
#define PHP_TAVO_H

#include "php.h"

#include <stdbool.h>
#include <tavo.h>

#ifdef ZTS
#error "tavo: the library keeps process-wide state; build against a non-thread-safe PHP"
#endif

#define PHP_TAVO_VERSION "0.1.0"

extern zend_module_entry tavo_module_entry;
#define phpext_tavo_ptr &tavo_module_entry

/* Settings, read once at module start from the ini entries (all
 * PHP_INI_SYSTEM: a script cannot change them). Strings are persistent
 * copies owned by the module, NULL when the setting is empty; the library
 * keeps the malware directory and the pattern database path by pointer, so
 * they live until module shutdown. */
typedef struct tx_settings {
  bool enabled;           /* tavo.enabled: 0 makes the module do nothing at all */
  bool log_only;          /* tavo.log_only: verdicts are logged, calls always run */
  bool counters;          /* tavo.counters: the library times each check */
  bool test_functions;    /* tavo.test_functions: tavo_status() and tavo_reload() exist */
  int min_level;          /* tavo.min_level: rules below this level take no part */
  int group;              /* tavo.group: rule group asked for besides the global ones */
  zend_long reload_interval; /* tavo.reload_interval: seconds between reload checks (0: every request) */
  char *malware_dir;      /* tavo.malware_dir: directory of danger marks */
  char *pattern_db;       /* tavo.pattern_db: replaces both fixed pattern database paths */
  char *app_name;         /* tavo.application: application whitelist name */
  char *script_override;  /* tavo.script_override: the script name every check reports */
} tx_settings;

extern tx_settings tx_cfg;

/* ---- Logging (tavo_log.c) ----------------------------------------------- */

/* Writes "tavo: " + the formatted message to PHP's error log (the file of
 * error_log, else the server's log; standard error for the CLI). The text
 * is cut to 1023 bytes. */
void tx_log(const char *format, ...) ZEND_ATTRIBUTE_FORMAT(printf, 1, 2);

/* ---- Rule database (tavo_db.c) ------------------------------------------ */

/* Step 1 of the calling order, from tx_cfg. */
void tx_db_apply_settings(void);

/* Step 2: loads the database and the exclusion pattern, remembers the
 * watched files' times and binds the hooks. Returns tavo_make_global_copy's
 * code (0 loaded). Logs a failure. */
int tx_db_load(void);

/* At request start: at most once per tavo.reload_interval seconds, reloads
 * when a watched file moved forward, appeared or disappeared, or while
 * nothing is loaded. Logs every reload and every failure. Returns true when
 * it reloaded. With force, checks and reloads now whatever the times. */
bool tx_db_maybe_reload(bool force);

/* True while a rule database is loaded; *pattern_db tells which form. */
bool tx_db_loaded(bool *pattern_db);

/* Counts for the diagnostics: loads done, loads that failed. */
void tx_db_counts(zend_long *loads, zend_long *failures);

/* Step 5: releases everything the loads took and the settings' resources. */
void tx_db_shutdown(void);

/* ---- Hooks (tavo_hooks.c) ----------------------------------------------- */

/* Replaces the handler of every internal function the loaded database names
 * and puts back the original handler of each hooked function it no longer
 * names (everything, when nothing is loaded). Call after each load. */
void tx_hooks_bind(void);

/* Puts every original handler back. */
void tx_hooks_shutdown(void);

/* Fills arr with the names of the functions whose handler is replaced now. */
void tx_hooks_names(zval *arr);

/* ---- Scripts (tavo_script.c) -------------------------------------------- */

/* The identity token for the script name (len bytes): a module-owned copy,
 * the same pointer for the same name for as long as the library may
 * remember it (the library's per-script rules cache compares scripts by
 * this pointer). NULL for an empty name. */
const char *tx_script_token(const char *name, size_t len);

/* The token of the script a hooked call runs in: tavo.script_override, else
 * the file of the innermost user code frame. NULL when there is none. */
const char *tx_script_of_call(void);

/* At request start: forgets the last frame's file (its storage may be gone). */
void tx_script_request_start(void);

/* Releases every copy. REQUIRES: the library no longer remembers a token
 * (call after tavo_free_queue and tavo_free_cur_php_fname). */
void tx_script_shutdown(void);

#endif /* PHP_TAVO_H */
