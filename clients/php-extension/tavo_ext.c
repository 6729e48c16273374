/*
 * tavo_ext.c - the module entry: ini settings, module start and end,
 * request start, phpinfo() and the optional test functions.
 *
 * Module start (MINIT): reads the settings, applies them to the library,
 * loads the rule database and the exclusion pattern and hooks the internal
 * functions the database names. Request start (RINIT): reload check, then
 * the library's request-start steps in order (request statistics, history,
 * request data, server variables, current script) and the request-start
 * check, whose verdict is logged (the example module blocks calls, not
 * whole requests). Module end (MSHUTDOWN): every handler back, every
 * release operation.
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
#include "ext/standard/info.h"
#include "php_ini.h"

tx_settings tx_cfg;

/* State of the current request, for the diagnostics. */
static struct {
  uint32_t start_rule;  /* rule of the request-start verdict, 0 when none */
} tx_request;

PHP_INI_BEGIN()
PHP_INI_ENTRY("tavo.enabled", "1", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("tavo.log_only", "0", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("tavo.malware_dir", "", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("tavo.counters", "0", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("tavo.min_level", "0", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("tavo.group", "0", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("tavo.reload_interval", "1", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("tavo.pattern_db", "", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("tavo.application", "", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("tavo.script_override", "", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("tavo.test_functions", "0", PHP_INI_SYSTEM, NULL)
PHP_INI_END()

/* ---- Settings ------------------------------------------------------------ */

static bool ini_flag(const char *name) {
  const char *v = INI_STR((char *)name);
  if (v == NULL) return false;
  zend_string *s = zend_string_init(v, strlen(v), 0);
  bool on = zend_ini_parse_bool(s);
  zend_string_release(s);
  return on;
}

/* A persistent copy of a string setting, NULL when it is empty. */
static char *ini_copy(const char *name) {
  const char *v = INI_STR((char *)name);
  return v != NULL && *v != '\0' ? pestrdup(v, 1) : NULL;
}

static void read_settings(void) {
  tx_cfg.enabled = ini_flag("tavo.enabled");
  tx_cfg.log_only = ini_flag("tavo.log_only");
  tx_cfg.counters = ini_flag("tavo.counters");
  tx_cfg.test_functions = ini_flag("tavo.test_functions");
  tx_cfg.min_level = (int)INI_INT("tavo.min_level");
  tx_cfg.group = (int)INI_INT("tavo.group");
  tx_cfg.reload_interval = INI_INT("tavo.reload_interval");
  if (tx_cfg.reload_interval < 0) tx_cfg.reload_interval = 0;
  tx_cfg.malware_dir = ini_copy("tavo.malware_dir");
  tx_cfg.pattern_db = ini_copy("tavo.pattern_db");
  tx_cfg.app_name = ini_copy("tavo.application");
  tx_cfg.script_override = ini_copy("tavo.script_override");
}

static void free_settings(void) {
  char **strings[] = {&tx_cfg.malware_dir, &tx_cfg.pattern_db, &tx_cfg.app_name, &tx_cfg.script_override};
  for (size_t i = 0; i < sizeof strings / sizeof strings[0]; i++) {
    if (*strings[i] != NULL) pefree(*strings[i], 1);
    *strings[i] = NULL;
  }
}

/* ---- Test functions ------------------------------------------------------ */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_tavo_status, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_tavo_reload, 0, 0, _IS_BOOL, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, force, _IS_BOOL, 0, "true")
ZEND_END_ARG_INFO()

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
  add_assoc_long(return_value, "request_start_rule", tx_request.start_rule);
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
  RETURN_BOOL(tx_db_maybe_reload(force));
}

static const zend_function_entry tx_test_functions[] = {
    ZEND_FE(tavo_status, arginfo_tavo_status)
    ZEND_FE(tavo_reload, arginfo_tavo_reload)
    ZEND_FE_END
};

/* ---- Module start and end ------------------------------------------------ */

static PHP_MINIT_FUNCTION(tavo) {
  REGISTER_INI_ENTRIES();
  read_settings();
  if (!tx_cfg.enabled) return SUCCESS;
  if (tx_cfg.test_functions &&
      zend_register_functions(NULL, tx_test_functions, NULL, MODULE_PERSISTENT) != SUCCESS) {
    return FAILURE;
  }
  tx_db_apply_settings();
  tx_db_load();
  return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(tavo) {
  if (tx_cfg.enabled) {
    tx_hooks_shutdown();
    tx_db_shutdown();
    tx_script_shutdown();
    if (tx_cfg.test_functions) zend_unregister_functions(tx_test_functions, -1, NULL);
  }
  free_settings();
  UNREGISTER_INI_ENTRIES();
  return SUCCESS;
}

/* ---- Request start ------------------------------------------------------- */

/* Adds "NAME=value" to the request part of the prepared buffer. */
static void add_request_data(const char *name, const char *value) {
  if (value == NULL) return;
  char entry[4096];
  snprintf(entry, sizeof entry, "%s=%s", name, value);
  tavo_add_prepared_buffer_req_data(entry);
}

static void request_start_check(const char *script) {
  check_result r;
  tavo_check_chain_rinit(&r, tx_cfg.log_only ? 1 : 0, tx_cfg.min_level, tx_cfg.group, script);
  if (r.status == 1 && r.action == 4 && tavo_result_action(&r, 1) != 0) {
    tx_request.start_rule = r.rule_id;
    tx_log("request start: %s matches rule %u (%s)", script, r.rule_id,
           r.info != NULL ? (const char *)r.info : "");
  }
  if (tx_cfg.malware_dir != NULL && tavo_precheck_params_for_inclusion_rinit(script)) {
    tx_log("request start: %s carries a danger mark", script);
  }
}

static PHP_RINIT_FUNCTION(tavo) {
  if (!tx_cfg.enabled) return SUCCESS;
  tx_request.start_rule = 0;
  tx_script_request_start();
  tx_db_maybe_reload(false);

  tavo_packets_stats_rinit();
  tavo_queue_buffer_init(8);
  tavo_clear_prepared_buffer();
  add_request_data("REQUEST_METHOD", SG(request_info).request_method);
  add_request_data("REQUEST_URI", SG(request_info).request_uri);
  add_request_data("QUERY_STRING", SG(request_info).query_string);
  tavo_fix_prepared_buffer();
  tavo_init_global_server();
  tavo_reset_logger_rce();

  const char *name = tx_cfg.script_override != NULL ? tx_cfg.script_override : SG(request_info).path_translated;
  const char *script = name != NULL ? tx_script_token(name, strlen(name)) : NULL;
  if (script != NULL) tavo_set_cur_php_fname(script, NULL, 0);

  if (!tx_db_loaded(NULL)) {
    tx_log("no rule database is loaded: %s runs unchecked", script != NULL ? script : "this request");
    return SUCCESS;
  }
  if (script != NULL) request_start_check(script);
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
  php_info_print_table_row(2, "tavo protection", tx_cfg.enabled ? (tx_cfg.log_only ? "log only" : "enabled") : "disabled");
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
    NULL,
    PHP_MINFO(tavo),
    PHP_TAVO_VERSION,
    STANDARD_MODULE_PROPERTIES};

#ifdef COMPILE_DL_TAVO
ZEND_GET_MODULE(tavo)
#endif
