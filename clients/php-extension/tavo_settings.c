/*
 * tavo_settings.c - the module's ini settings: read at module start, and
 * read again at request start when one changed.
 *
 * Design: every setting is PHP_INI_SYSTEM (a script cannot change it), but
 * the server may still change them after module start: a php-fpm pool's
 * php_admin_value[tavo.*] is applied in each worker of that pool after the
 * master started the module, and Apache's php_admin_value applies per
 * virtual host. Every entry has a change handler that only raises a flag;
 * the next request start compares each entry's value with the one the
 * settings were last read from and reads the settings again only when one
 * differs. Apache sets a virtual host's values again at every request and
 * puts the server's values back at its end, which calls the handlers each
 * time: the comparison (a few short byte compares) keeps such requests from
 * re-reading every setting (two dozen ini lookups and parses) when the
 * values are those already in force. A request whose entries nothing
 * changed pays one test of the flag.
 *
 * Three kinds of settings:
 *   - per request: tavo.enabled (after module start: 0 unbinds the hooks
 *     and leaves requests unchecked, 1 binds them again), tavo.log_only, tavo.request_start_log_only,
 *     tavo.block_action, tavo.min_level, tavo.group, tavo.script_override,
 *     tavo.event_params, tavo.event_param_bytes, tavo.event_rate; the
 *     policy file may replace log-only, minimum level and group per site;
 *   - per process, with a reload of the database when they change:
 *     tavo.pattern_db, tavo.application (also from the policy file),
 *     tavo.malware_dir, tavo.reload_interval, tavo.form_change_delay,
 *     tavo.policy;
 *   - module start only: tavo.enabled=0 (the module never starts),
 *     tavo.counters, tavo.test_functions, tavo.stats,
 *     tavo.event_log and tavo.event_syslog (the event sinks are opened by
 *     the root-run master, before the workers drop privileges).
 *
 * Strings are persistent copies owned here; the library keeps the malware
 * directory and the pattern database path by pointer, so an old copy is
 * freed only after the new one was handed to the library.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "php_ini.h"

tx_settings tx_cfg;

/* Room for every entry of ini_entries below. */
#define kMaxEntries 32

static struct {
  bool changed;              /* an entry's handler ran since the settings were read */
  tx_site_settings base;     /* the ini values a policy entry may replace */
  char *base_app;            /* owned copy behind base.app_name */
  int entry_count;
  zend_ini_entry *entries[kMaxEntries];  /* the registered entries (they live until module end) */
  zend_string *read_from[kMaxEntries];   /* persistent copy of each value the settings were read from */
} tx_set = {.changed = false, .entry_count = 0};

/* Any change (module start, a pool's value, a virtual host's value) only
 * marks the settings for the next request start. */
static ZEND_INI_MH(on_change) {
  tx_set.changed = true;
  return SUCCESS;
}

PHP_INI_BEGIN()
PHP_INI_ENTRY("tavo.enabled", "1", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.log_only", "0", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.request_start_log_only", "0", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.block_action", "warning", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.malware_dir", "", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.counters", "0", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.min_level", "0", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.group", "0", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.reload_interval", "1", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.pattern_db", "", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.application", "", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.script_override", "", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.test_functions", "0", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.event_log", "", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.event_syslog", "", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.event_params", "1", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.event_param_bytes", "200", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.event_rate", "100", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.form_change_delay", "10", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.policy", "", PHP_INI_SYSTEM, on_change)
PHP_INI_ENTRY("tavo.stats", "0", PHP_INI_SYSTEM, on_change)
PHP_INI_END()

/* The entries' records, found once after they were registered. */
static void find_entries(void) {
  tx_set.entry_count = 0;
  for (const zend_ini_entry_def *d = ini_entries; d->name != NULL && tx_set.entry_count < kMaxEntries; d++) {
    zend_ini_entry *e = zend_hash_str_find_ptr(EG(ini_directives), d->name, d->name_length);
    if (e != NULL) tx_set.entries[tx_set.entry_count++] = e;
  }
}

static bool same_value(const zend_string *a, const zend_string *b) {
  size_t a_len = a != NULL ? ZSTR_LEN(a) : 0, b_len = b != NULL ? ZSTR_LEN(b) : 0;
  return a_len == b_len && (a_len == 0 || memcmp(ZSTR_VAL(a), ZSTR_VAL(b), a_len) == 0);
}

/* True when some entry's value is not the one the settings were read
 * from. */
static bool values_differ(void) {
  for (int i = 0; i < tx_set.entry_count; i++) {
    if (!same_value(tx_set.entries[i]->value, tx_set.read_from[i])) return true;
  }
  return false;
}

/* Remembers the values the settings are read from now. */
static void remember_values(void) {
  for (int i = 0; i < tx_set.entry_count; i++) {
    const zend_string *v = tx_set.entries[i]->value;
    if (tx_set.read_from[i] != NULL && same_value(v, tx_set.read_from[i])) continue;
    if (tx_set.read_from[i] != NULL) zend_string_release(tx_set.read_from[i]);
    tx_set.read_from[i] = v != NULL ? zend_string_init(ZSTR_VAL(v), ZSTR_LEN(v), 1) : NULL;
  }
}

static void forget_values(void) {
  for (int i = 0; i < tx_set.entry_count; i++) {
    if (tx_set.read_from[i] != NULL) zend_string_release(tx_set.read_from[i]);
    tx_set.read_from[i] = NULL;
  }
  tx_set.entry_count = 0;
}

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

static bool same_string(const char *a, const char *b) {
  return (a == NULL && b == NULL) || (a != NULL && b != NULL && strcmp(a, b) == 0);
}

static void free_string(char **s) {
  if (*s != NULL) pefree(*s, 1);
  *s = NULL;
}

/* Replaces *slot by a copy of value (NULL or "" for none); true when it
 * changed. The old copy is freed only after the caller handed the new one
 * on: returned in *old. */
static bool replace_string(char **slot, const char *value, char **old) {
  if (value != NULL && *value == '\0') value = NULL;
  *old = NULL;
  if (same_string(*slot, value)) return false;
  *old = *slot;
  *slot = value != NULL ? pestrdup(value, 1) : NULL;
  return true;
}

/* tavo.block_action: "warning" (also the value for anything unknown, with
 * an event), "throw" or "end". */
static tx_block_mode block_mode(bool report) {
  const char *v = INI_STR((char *)"tavo.block_action");
  if (v == NULL || *v == '\0' || strcmp(v, "warning") == 0) return TX_BLOCK_WARNING;
  if (strcmp(v, "throw") == 0) return TX_BLOCK_THROW;
  if (strcmp(v, "end") == 0) return TX_BLOCK_END;
  if (report) {
    tx_event_db("notice", NULL, NULL, 0, -1, "tavo.block_action=%s is not warning, throw or end: blocks give a warning",
                v);
  }
  return TX_BLOCK_WARNING;
}

/* The per-request settings, into tx_cfg and the site base. */
static void read_request_settings(void) {
  tx_cfg.checking = ini_flag("tavo.enabled");
  tx_cfg.request_log_only = ini_flag("tavo.request_start_log_only");
  tx_cfg.block_mode = block_mode(false);
  tx_cfg.event_params = ini_flag("tavo.event_params");
  tx_cfg.event_param_bytes = INI_INT("tavo.event_param_bytes");
  if (tx_cfg.event_param_bytes < 0) tx_cfg.event_param_bytes = 0;
  if (tx_cfg.event_param_bytes > TX_SLOT_BYTES) tx_cfg.event_param_bytes = TX_SLOT_BYTES;
  tx_cfg.event_rate = INI_INT("tavo.event_rate");
  tx_cfg.reload_interval = INI_INT("tavo.reload_interval");
  if (tx_cfg.reload_interval < 0) tx_cfg.reload_interval = 0;
  tx_cfg.form_change_delay = INI_INT("tavo.form_change_delay");
  tx_set.base.log_only = ini_flag("tavo.log_only");
  tx_set.base.min_level = (int)INI_INT("tavo.min_level");
  tx_set.base.group = (int)INI_INT("tavo.group");
}

void tx_settings_startup(int module_number) {
  zend_register_ini_entries(ini_entries, module_number);
  find_entries();
  remember_values();
  tx_cfg.enabled = ini_flag("tavo.enabled");
  tx_cfg.counters = ini_flag("tavo.counters");
  tx_cfg.test_functions = ini_flag("tavo.test_functions");
  tx_cfg.stats = ini_flag("tavo.stats");
  tx_cfg.event_log = ini_copy("tavo.event_log");
  tx_cfg.event_syslog = ini_copy("tavo.event_syslog");
  tx_cfg.malware_dir = ini_copy("tavo.malware_dir");
  tx_cfg.pattern_db = ini_copy("tavo.pattern_db");
  tx_cfg.policy = ini_copy("tavo.policy");
  tx_cfg.script_override = ini_copy("tavo.script_override");
  tx_set.base_app = ini_copy("tavo.application");
  tx_cfg.app_name = tx_set.base_app != NULL ? pestrdup(tx_set.base_app, 1) : NULL;
  read_request_settings();
  tx_set.base.app_name = tx_set.base_app;
  tx_cfg.log_only = tx_set.base.log_only;
  tx_cfg.min_level = tx_set.base.min_level;
  tx_cfg.group = tx_set.base.group;
  tx_set.changed = false;
}

void tx_settings_check_values(void) {
  block_mode(true);
}

const tx_site_settings *tx_settings_site_base(void) {
  return &tx_set.base;
}

bool tx_settings_set_site(const tx_site_settings *site) {
  tx_cfg.log_only = site->log_only;
  tx_cfg.min_level = site->min_level;
  tx_cfg.group = site->group;
  char *old;
  bool changed = replace_string(&tx_cfg.app_name, site->app_name, &old);
  /* The library read the name during the last load only. */
  free_string(&old);
  return changed;
}

bool tx_settings_request(void) {
  if (!tx_set.changed) return false;
  tx_set.changed = false;
  if (!values_differ()) return false;
  remember_values();
  read_request_settings();
  char *old_base_app = NULL;
  replace_string(&tx_set.base_app, INI_STR((char *)"tavo.application"), &old_base_app);
  tx_set.base.app_name = tx_set.base_app;
  free_string(&old_base_app);
  bool database = tx_settings_set_site(&tx_set.base);

  char *old_script, *old_policy, *old_malware, *old_pattern_db;
  replace_string(&tx_cfg.script_override, INI_STR((char *)"tavo.script_override"), &old_script);
  free_string(&old_script);
  if (replace_string(&tx_cfg.policy, INI_STR((char *)"tavo.policy"), &old_policy)) tx_policy_load();
  free_string(&old_policy);
  bool malware = replace_string(&tx_cfg.malware_dir, INI_STR((char *)"tavo.malware_dir"), &old_malware);
  bool pattern_db = replace_string(&tx_cfg.pattern_db, INI_STR((char *)"tavo.pattern_db"), &old_pattern_db);
  if (malware || pattern_db) {
    /* The library holds the old strings by pointer until they are applied
     * again: the caller applies them at once; they are freed after. */
    tx_db_apply_settings();
    database = true;
  }
  free_string(&old_malware);
  free_string(&old_pattern_db);
  return database;
}

void tx_settings_shutdown(int module_number) {
  char **strings[] = {&tx_cfg.malware_dir, &tx_cfg.pattern_db,   &tx_cfg.app_name, &tx_cfg.script_override,
                      &tx_cfg.event_log,   &tx_cfg.event_syslog, &tx_cfg.policy,   &tx_set.base_app};
  for (size_t i = 0; i < sizeof strings / sizeof strings[0]; i++) free_string(strings[i]);
  tx_set.base.app_name = NULL;
  forget_values();
  zend_unregister_ini_entries(module_number);
}
