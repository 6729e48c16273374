/*
 * tavo_hooks.c - the hooked internal functions and the road of one call.
 *
 * Design: the module replaces the handler of each internal function that
 * the loaded database names (exec, system, fopen, mail, fsockopen, ...) in
 * PHP's function table with tx_hook_handler, and keeps the original handler
 * in a small fixed table. A hooked call:
 *   1. records its parameters in the library's ten fixed slots, in PHP's
 *      parameter order (strings as they are, numbers as decimal text,
 *      arrays of scalars joined, anything else as an empty value, so that
 *      every value keeps its position);
 *   2. names the current script (the file of the calling user code, or
 *      tavo.script_override);
 *   3. runs tavo_param_check, then tavo_pd_database_check with the
 *      function's entry (pattern database) or tavo_check_chain (rules dump)
 *      on a private writable copy of the checked value;
 *   4. records the operation in the history (its letter upper-cased when
 *      the parameter check hit);
 *   5. acts: a rule verdict (action 4) blocks the call - the function
 *      returns false with a warning naming the rule - or, with
 *      tavo.log_only, is logged; a log-only verdict (action 2) is logged;
 *      an internal verdict (action 5) and no verdict let the call run.
 *
 * Invariants:
 *  - A hook's function pointer stays in the table for the process's life;
 *    binding only switches its handler between tx_hook_handler and the
 *    original. The handler still checks `active`, because code compiled
 *    while a hook was bound may call it directly.
 *  - The per-call path allocates nothing except a copy of a checked value
 *    longer than kValueStack bytes.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "zend_exceptions.h"

#define kMaxHooks 64
#define kSlots 10
#define kSlotBytes 1024
#define kValueStack 4096
#define kNameBytes 64

typedef struct tx_hook {
  zend_internal_function *fn;           /* the function in PHP's function table */
  zif_handler original;                 /* its own handler */
  const struct function_entry *entry;   /* pattern database entry, or NULL */
  unsigned char info[3];                /* letter, passed-through byte, check flags */
  bool active;                          /* the loaded database names it */
  int value_arg;                        /* position of the checked value */
  char name[kNameBytes];                /* lower-case name */
} tx_hook;

static struct {
  tx_hook hooks[kMaxHooks];
  int count;
  bool pattern_db;                      /* form of the database being bound */
} tx_hooks;

/* Which parameter the rules' main patterns look at, where it is not the
 * first: the data a write stores. */
static int value_position(const char *name) {
  static const char *const second[] = {"file_put_contents", "fwrite", "fputs"};
  for (size_t i = 0; i < sizeof second / sizeof second[0]; i++) {
    if (strcmp(name, second[i]) == 0) return 1;
  }
  return 0;
}

static tx_hook *find_hook(const zend_function *fn) {
  for (int i = 0; i < tx_hooks.count; i++) {
    if ((const zend_function *)tx_hooks.hooks[i].fn == fn) return &tx_hooks.hooks[i];
  }
  return NULL;
}

/* The hook of a running call. A closure made from a hooked function
 * (exec(...), Closure::fromCallable) runs a copy of the function record,
 * found by its name instead. */
static tx_hook *hook_of_call(const zend_function *fn) {
  tx_hook *h = find_hook(fn);
  if (h != NULL || fn->common.function_name == NULL) return h;
  const zend_string *name = fn->common.function_name;
  for (int i = 0; i < tx_hooks.count; i++) {
    if (zend_binary_strcasecmp(ZSTR_VAL(name), ZSTR_LEN(name), tx_hooks.hooks[i].name,
                               strlen(tx_hooks.hooks[i].name)) == 0) {
      return &tx_hooks.hooks[i];
    }
  }
  return NULL;
}

/* ---- Parameters ---------------------------------------------------------- */

/* Appends len bytes of s to buf (kSlotBytes, used bytes in *used), cutting
 * at the end; keeps room for a terminator. */
static void append(char *buf, size_t *used, const char *s, size_t len) {
  size_t room = kSlotBytes - 1 - *used;
  if (len > room) len = room;
  memcpy(buf + *used, s, len);
  *used += len;
  buf[*used] = '\0';
}

/* The text of a scalar: a pointer to its bytes (the zval's own string, or
 * num, which must hold 32 bytes) and its length; NULL for a non-scalar. */
static const char *scalar_text(zval *v, char *num, size_t *len) {
  switch (Z_TYPE_P(v)) {
    case IS_STRING: *len = Z_STRLEN_P(v); return Z_STRVAL_P(v);
    case IS_LONG: *len = (size_t)snprintf(num, 32, ZEND_LONG_FMT, Z_LVAL_P(v)); return num;
    case IS_DOUBLE: *len = (size_t)snprintf(num, 32, "%.17g", Z_DVAL_P(v)); return num;
    case IS_TRUE: *len = 1; return "1";
    case IS_FALSE: case IS_NULL: case IS_UNDEF: *len = 0; return "";
    default: return NULL;
  }
}

/* An array parameter as one text: a list (a command and its arguments for
 * proc_open) joined with spaces, string keys ("Header" => "value" for mail)
 * as "key: value\r\n" lines. Nested arrays and objects are skipped. */
static size_t join_array(HashTable *ht, char *buf) {
  size_t used = 0;
  char num[32];
  zend_string *key;
  zval *v;
  buf[0] = '\0';
  ZEND_HASH_FOREACH_STR_KEY_VAL(ht, key, v) {
    ZVAL_DEREF(v);
    size_t len;
    const char *text = scalar_text(v, num, &len);
    if (text == NULL) continue;
    if (key != NULL) {
      append(buf, &used, ZSTR_VAL(key), ZSTR_LEN(key));
      append(buf, &used, ": ", 2);
      append(buf, &used, text, len);
      append(buf, &used, "\r\n", 2);
    } else {
      if (used > 0) append(buf, &used, " ", 1);
      append(buf, &used, text, len);
    }
  } ZEND_HASH_FOREACH_END();
  return used;
}

/* The text of parameter v for the slots: points into v, num (32 bytes) or
 * joined (kSlotBytes). */
static const char *param_text(zval *v, char *num, char *joined, size_t *len) {
  ZVAL_DEREF(v);
  const char *text = scalar_text(v, num, len);
  if (text != NULL) return text;
  if (Z_TYPE_P(v) == IS_ARRAY) {
    *len = join_array(Z_ARRVAL_P(v), joined);
    return joined;
  }
  *len = 0;  /* resources, objects: the position stays, the value is empty */
  return "";
}

/* Records the call's parameters in the slots and returns the checked
 * value's text (see param_text) in *value, *value_len. */
static void record_params(zend_execute_data *execute_data, const tx_hook *h, char *value_num,
                          char *value_joined, const char **value, size_t *value_len) {
  uint32_t argc = ZEND_CALL_NUM_ARGS(execute_data);
  char num[32], joined[kSlotBytes];
  *value = "";
  *value_len = 0;
  tavo_free_func_params_new();
  for (uint32_t i = 0; i < argc && i < kSlots; i++) {
    zval *arg = ZEND_CALL_ARG(execute_data, i + 1);
    size_t len;
    if ((int)i == h->value_arg) {
      *value = param_text(arg, value_num, value_joined, value_len);
      tavo_add_func_param_new(*value, *value_len);
    } else {
      const char *text = param_text(arg, num, joined, &len);
      tavo_add_func_param_new(text, len);
    }
  }
}

/* ---- Verdict ------------------------------------------------------------- */

static const char *rule_info(const check_result *r) {
  return r->info != NULL ? (const char *)r->info : "";
}

/* Runs the checks of one call; returns true when the call is to be blocked. */
static bool check_call(zend_execute_data *execute_data, const tx_hook *h) {
  char value_num[32], value_joined[kSlotBytes];
  const char *value;
  size_t value_len;
  record_params(execute_data, h, value_num, value_joined, &value, &value_len);

  const char *script = tx_script_of_call();
  if (script != NULL) tavo_set_cur_php_fname(script, NULL, 0);

  /* The check may change the value in place: hand it a private copy. */
  char stack_copy[kValueStack];
  char *copy = value_len < sizeof stack_copy ? stack_copy : emalloc(value_len + 1);
  memcpy(copy, value, value_len);
  copy[value_len] = '\0';

  char letter = (char)h->info[0];
  char mark = letter;
  tavo_reset_logger_rce();  /* the flag reflects this call's parameters only */
  tavo_param_check(&mark, NULL, tavo_get_params_flags((const char *)h->info));
  check_result r;
  int log_mode = tx_cfg.log_only ? 1 : 0;
  if (h->entry != NULL) {
    tavo_pd_database_check(&r, h->entry, copy, value_len, log_mode, tx_cfg.min_level, tx_cfg.group);
  } else {
    tavo_check_chain(NULL, &r, log_mode, h->name, copy, value_len, tx_cfg.min_level, tx_cfg.group);
  }
  if (copy != stack_copy) efree(copy);

  tavo_queue_buffer_add(letter);
  if (mark != letter) tavo_queue_buffer_uppercase_last();

  if (r.status != 1) return false;
  const char *where = script != NULL ? script : "-";
  if (r.action == 4 && tavo_result_action(&r, 1) != 0) {
    if (tx_cfg.log_only) {
      tx_log("log-only: %s() in %s matches rule %u (%s); not blocked", h->name, where, r.rule_id, rule_info(&r));
      return false;
    }
    tx_log("blocked %s() in %s: rule %u (%s)", h->name, where, r.rule_id, rule_info(&r));
    php_error_docref(NULL, E_WARNING, "blocked by rule %u (%s)", r.rule_id, rule_info(&r));
    return true;
  }
  if (r.action == 2) {
    tx_log("log-only: %s(%.200s) in %s", h->name, value, where);
  } else if (tavo_is_rce_logger_log_mode()) {
    tx_log("rce-log: %s(%.200s) in %s: rule %u (%s); not blocked", h->name, value, where, r.rule_id,
           rule_info(&r));
  }
  return false;
}

/* The handler of every hooked function. */
static ZEND_NAMED_FUNCTION(tx_hook_handler) {
  tx_hook *h = hook_of_call(execute_data->func);
  if (h == NULL) {
    /* Not one of ours: cannot happen, as only hooked functions carry this
     * handler. Refuse rather than guess which handler to run. */
    zend_throw_error(NULL, "tavo: unknown hooked function");
    return;
  }
  if (h->active && tx_db_loaded(NULL) && check_call(execute_data, h)) {
    RETURN_FALSE;
  }
  h->original(INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

/* ---- Binding ------------------------------------------------------------- */

/* Hooks the internal function called name (when there is one) with the
 * database's entry or information. A name the table already bound in this
 * pass keeps its first binding. */
static void bind_one(const char *name, const unsigned char *info, const struct function_entry *entry) {
  size_t len = strlen(name);
  if (len == 0 || len >= kNameBytes) return;
  char lower[kNameBytes];
  zend_str_tolower_copy(lower, name, len);
  zend_function *fn = zend_hash_str_find_ptr(CG(function_table), lower, len);
  if (fn == NULL || fn->type != ZEND_INTERNAL_FUNCTION) return;  /* include, eval: no functions */

  tx_hook *h = find_hook(fn);
  if (h == NULL) {
    if (tx_hooks.count == kMaxHooks) {
      tx_log("more than %d hooked functions: %s is not hooked", kMaxHooks, lower);
      return;
    }
    h = &tx_hooks.hooks[tx_hooks.count++];
    h->fn = &fn->internal_function;
    h->original = fn->internal_function.handler;
    memcpy(h->name, lower, len + 1);
    h->value_arg = value_position(lower);
  } else if (h->active) {
    return;
  }
  h->entry = entry;
  if (entry != NULL) {
    tavo_pd_database_make_info(entry, h->info);
  } else {
    memcpy(h->info, info, 3);
  }
  h->active = true;
  h->fn->handler = tx_hook_handler;
}

static void bind_callback(const char *name, const unsigned char *info, int hooked, int listed,
                          const struct function_entry *entry) {
  (void)listed;
  if (name == NULL || !hooked) return;
  if (tx_hooks.pattern_db) {
    if (entry != NULL) bind_one(name, NULL, entry);
  } else if (info != NULL) {
    bind_one(name, info, NULL);
  }
}

void tx_hooks_bind(void) {
  for (int i = 0; i < tx_hooks.count; i++) {
    tx_hooks.hooks[i].active = false;
    tx_hooks.hooks[i].entry = NULL;
  }
  bool pattern_db = false;
  if (tx_db_loaded(&pattern_db)) {
    tx_hooks.pattern_db = pattern_db;
    tavo_func_foreach(bind_callback);
  }
  for (int i = 0; i < tx_hooks.count; i++) {
    if (!tx_hooks.hooks[i].active) tx_hooks.hooks[i].fn->handler = tx_hooks.hooks[i].original;
  }
}

void tx_hooks_shutdown(void) {
  for (int i = 0; i < tx_hooks.count; i++) tx_hooks.hooks[i].fn->handler = tx_hooks.hooks[i].original;
  memset(&tx_hooks, 0, sizeof tx_hooks);
}

void tx_hooks_names(zval *arr) {
  array_init(arr);
  for (int i = 0; i < tx_hooks.count; i++) {
    if (tx_hooks.hooks[i].active) add_next_index_string(arr, tx_hooks.hooks[i].name);
  }
}
