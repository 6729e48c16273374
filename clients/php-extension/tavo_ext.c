/*
 * tavo_ext.c - the module entry: ini settings, module start and end,
 * request start, phpinfo() and the optional test functions.
 *
 * Module start (MINIT): reads the settings (tavo_settings.c), opens the
 * event sinks, applies the settings to the library, loads the rule
 * database, the exclusion pattern and the policy file, then binds the
 * hooks to what the database names. Request start (RINIT): the compile
 * hooks (once per process, see tavo_compile.c), the settings again when the
 * server changed one, the policy entry of the request's site, the reload
 * check (forced when a setting the database depends on changed) and a new
 * bind after a reload, then the request-start steps (tavo_request.c).
 * Request end (RSHUTDOWN): events no longer carry request fields. Module
 * end (MSHUTDOWN): the process's stats event (tavo.stats), every handler
 * back, every release operation.
 *
 * tavo_status() and tavo_reload() exist only with tavo.test_functions=1
 * (a system setting): they show and change the module's state, which
 * production scripts have no business doing.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "SAPI.h"
#include "zend_exceptions.h"
#include "ext/standard/info.h"
#include "php_ini.h"

/* ---- Test functions ------------------------------------------------------ */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_tavo_status, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_tavo_reload, 0, 0, _IS_BOOL, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, force, _IS_BOOL, 0, "true")
ZEND_END_ARG_INFO()

/* Binds the hooks to what is loaded now. */
static void bind_hooks(void) {
  bool pattern_db = false;
  bool loaded = tx_db_loaded(&pattern_db);
  tx_hooks_bind(loaded, pattern_db);
}

/* tavo_status(): the module's state as an array. */
static PHP_FUNCTION(tavo_status) {
  ZEND_PARSE_PARAMETERS_NONE();
  bool pattern_db = false;
  bool loaded = tx_db_loaded(&pattern_db);
  zend_long loads, failures;
  tx_db_counts(&loads, &failures);
  array_init(return_value);
  add_assoc_string(return_value, "database", loaded ? (pattern_db ? "pattern database" : "rules dump") : "nothing");
  add_assoc_string(return_value, "path", loaded ? (char *)tavo_get_current_db_path() : "");
  add_assoc_long(return_value, "signature", loaded ? (zend_long)tavo_get_current_db_sig() : 0);
  add_assoc_long(return_value, "loads", loads);
  add_assoc_long(return_value, "failures", failures);
  zval hooked;
  tx_hooks_names(&hooked);
  add_assoc_zval(return_value, "hooked", &hooked);
  add_assoc_string(return_value, "script", (char *)tavo_get_cur_php_fname());
  add_assoc_string(return_value, "history", (char *)tavo_queue_buffer_string());
  add_assoc_long(return_value, "request_start_rule", tx_request_start_rule());
  zval params;
  array_init(&params);
  int pos = 0, len = 0;
  for (const char *text; (text = tavo_get_params_new(&pos, &len)) != NULL;) {
    add_next_index_stringl(&params, text, (size_t)len);
  }
  add_assoc_zval(return_value, "params", &params);
}

/* tavo_reload(bool $force = true): with force, reloads now; without, runs
 * the request-start reload check. Returns true when it reloaded. */
static PHP_FUNCTION(tavo_reload) {
  bool force = true;
  ZEND_PARSE_PARAMETERS_START(0, 1)
    Z_PARAM_OPTIONAL
    Z_PARAM_BOOL(force)
  ZEND_PARSE_PARAMETERS_END();
  bool reloaded = tx_db_maybe_reload(force);
  if (reloaded) bind_hooks();
  RETURN_BOOL(reloaded);
}

static const zend_function_entry tx_test_functions[] = {
    ZEND_FE(tavo_status, arginfo_tavo_status)
    ZEND_FE(tavo_reload, arginfo_tavo_reload)
    ZEND_FE_END
};

/* ---- Module start and end ------------------------------------------------ */

static zend_result (*tx_prev_post_startup)(void);

/* Once every extension has started (and disable_functions has taken its
 * functions away), binds again: the functions and classes of extensions
 * loaded after this one (FFI, ...) exist only now. */
static zend_result tx_post_startup(void) {
  if (tx_prev_post_startup != NULL && tx_prev_post_startup() != SUCCESS) return FAILURE;
  bind_hooks();
  return SUCCESS;
}

/* TavoBlockedError extends Error: thrown by blocks with
 * tavo.block_action=throw; its code is the rule's id. */
static void register_classes(void) {
  zend_class_entry ce;
  INIT_CLASS_ENTRY(ce, "TavoBlockedError", NULL);
  tx_blocked_error_ce = zend_register_internal_class_ex(&ce, zend_ce_error);
  tx_blocked_error_ce->ce_flags |= ZEND_ACC_FINAL;
}

static PHP_MINIT_FUNCTION(tavo) {
  tx_settings_startup(module_number);
  if (!tx_cfg.enabled) return SUCCESS;
  tx_events_open();
  tx_settings_check_values();
  register_classes();
  if (tx_cfg.test_functions &&
      zend_register_functions(NULL, tx_test_functions, NULL, MODULE_PERSISTENT) != SUCCESS) {
    return FAILURE;
  }
  tx_db_apply_settings();
  tx_db_load();
  tx_policy_load();
  bind_hooks();
  tx_prev_post_startup = zend_post_startup_cb;
  zend_post_startup_cb = tx_post_startup;
  return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(tavo) {
  if (tx_cfg.enabled) {
    tx_compile_uninstall();
    tx_hooks_shutdown();
    tx_db_shutdown();
    tx_script_shutdown();
    if (tx_cfg.test_functions) zend_unregister_functions(tx_test_functions, -1, NULL);
    tx_stats_process_end();
    tx_events_close();
    tx_policy_shutdown();
  }
  tx_settings_shutdown(module_number);
  return SUCCESS;
}

/* ---- Request start ------------------------------------------------------- */

/* True while tavo.enabled=0 (a pool's value) keeps the hooks unbound;
 * tx_reload_owed: a setting the database depends on changed meanwhile. */
static bool tx_paused;
static bool tx_reload_owed;

static PHP_RINIT_FUNCTION(tavo) {
  if (!tx_cfg.enabled) return SUCCESS;
  tx_events_request(true);
  tx_compile_install();
  /* Settings a php-fpm pool (or the server) changed since the last
   * request, and the policy entry of this request's site. */
  bool database_changed = tx_settings_request();
  if (!tx_cfg.checking) {
    /* tavo.enabled=0 for this pool: the original handlers, no checks. */
    if (!tx_paused) tx_hooks_bind(false, false);
    tx_paused = true;
    tx_reload_owed = tx_reload_owed || database_changed;
    tx_request_skip();
    return SUCCESS;
  }
  bool rebind = tx_paused;  /* tavo.enabled is back: bind again */
  tx_paused = false;
  database_changed = database_changed || tx_reload_owed;
  tx_reload_owed = false;
  tx_policy_maybe_reload();
  if (tx_policy_apply()) database_changed = true;
  if (database_changed) {
    tx_db_apply_settings();
    tx_db_maybe_reload(true);
    bind_hooks();
  } else if (tx_db_maybe_reload(false) || rebind) {
    bind_hooks();
  }
  tx_stats.requests++;
  tx_request_start();
  return SUCCESS;
}

static PHP_RSHUTDOWN_FUNCTION(tavo) {
  if (tx_cfg.enabled) tx_events_request(false);
  return SUCCESS;
}

/* ---- phpinfo() ----------------------------------------------------------- */

static PHP_MINFO_FUNCTION(tavo) {
  bool pattern_db = false;
  bool loaded = tx_cfg.enabled && tx_db_loaded(&pattern_db);
  zend_long loads = 0, failures = 0;
  if (tx_cfg.enabled) tx_db_counts(&loads, &failures);
  char count[64];
  php_info_print_table_start();
  php_info_print_table_row(2, "tavo protection",
                            tx_cfg.enabled ? (tx_cfg.log_only ? "log only" : "enabled") : "disabled");
  php_info_print_table_row(2, "Version", PHP_TAVO_VERSION);
  php_info_print_table_row(2, "Rule database", loaded ? (pattern_db ? "pattern database" : "rules dump") : "none loaded");
  if (loaded) php_info_print_table_row(2, "Database file", tavo_get_current_db_path());
  snprintf(count, sizeof count, ZEND_LONG_FMT " (" ZEND_LONG_FMT " failed)", loads, failures);
  php_info_print_table_row(2, "Loads", count);
  php_info_print_table_end();
  DISPLAY_INI_ENTRIES();
}

zend_module_entry tavo_module_entry = {
    STANDARD_MODULE_HEADER,
    "tavo",
    NULL,
    PHP_MINIT(tavo),
    PHP_MSHUTDOWN(tavo),
    PHP_RINIT(tavo),
    PHP_RSHUTDOWN(tavo),
    PHP_MINFO(tavo),
    PHP_TAVO_VERSION,
    STANDARD_MODULE_PROPERTIES};

#ifdef COMPILE_DL_TAVO
ZEND_GET_MODULE(tavo)
#endif
