/*
 * tavo_hooks.c - the hooked internal functions and methods, and the road of
 * one call.
 *
 * Design: the module replaces the handler of each internal function and
 * each internal class method ("class::method") that the loaded database
 * names (exec, system, fopen, mail, putenv, FFI::cdef, ...) with
 * tx_hook_handler, and keeps the original handler in a small fixed table.
 * include, require and eval are language constructs: the database's
 * entries for them switch on the compile hooks' checks (tavo_compile.c).
 * A hooked call:
 *   1. converts its string arguments the way the function would
 *      (__toString once) and hands the converted value on, so that what is
 *      checked is what runs;
 *   2. records its parameters in the library's ten fixed slots, in PHP's
 *      parameter order (see tx_value_text);
 *   3. runs the checks (tx_check) with the current script's token;
 *   4. acts on a blocking verdict by tavo.block_action.
 *
 * Invariants:
 *  - No pointer to a PHP function record is kept: disable_functions frees
 *    records after module start. Every bind and the shutdown look each name
 *    up again; a record is written only right after it was found.
 *  - A hook stays in the table for the process's life (only its `active`
 *    flag changes), so the hook index a bound record carries in its
 *    reserved slot stays valid, also in copies of the record (closures made
 *    with exec(...), user classes extending a hooked class).
 *  - The handler still checks `active`, because copies of a record keep
 *    tx_hook_handler after an unbind.
 *  - The per-call path allocates nothing except a copy of a checked value
 *    longer than the stack buffer and the strings __toString returns.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "zend_extensions.h"

#define kMaxHooks 96

static const char *const kConstructNames[] = {"include", "require", "eval"};

static struct {
  tx_hook hooks[kMaxHooks];
  int count;
  int constructs[3];                    /* hook index + 1 of each construct, 0 none */
  int resource;                         /* reserved slot of function records, -1 none */
  bool resource_taken;
  bool pattern_db;                      /* form of the database being bound */
} tx_hooks = {.count = 0, .resource = -1, .resource_taken = false};

/* Which parameter the rules' main patterns look at, where it is not the
 * first: the data a write stores, the target of a copy or a rename. */
static int value_position(const char *name) {
  static const char *const second[] = {"file_put_contents", "fwrite", "fputs", "copy", "rename", "link", "symlink"};
  for (size_t i = 0; i < sizeof second / sizeof second[0]; i++) {
    if (strcmp(name, second[i]) == 0) return 1;
  }
  return 0;
}

static tx_hook *find_by_name(const char *lower, size_t len) {
  for (int i = 0; i < tx_hooks.count; i++) {
    tx_hook *h = &tx_hooks.hooks[i];
    if (h->name_len == len && memcmp(h->name, lower, len) == 0) return h;
  }
  return NULL;
}

/* The record of lower ("name" or "class::method"), or NULL. */
static zend_function *lookup(const char *lower, size_t len, tx_hook_kind kind, size_t method_at) {
  if (kind == TX_HOOK_FUNCTION) return zend_hash_str_find_ptr(CG(function_table), lower, len);
  zend_class_entry *ce = zend_hash_str_find_ptr(CG(class_table), lower, method_at - 2);
  if (ce == NULL || ce->type != ZEND_INTERNAL_CLASS) return NULL;
  return zend_hash_str_find_ptr(&ce->function_table, lower + method_at, len - method_at);
}

/* The hook of a running call: the index its record carries, else (a record
 * bound before the slot existed) by name. */
static tx_hook *hook_of_call(const zend_function *fn) {
  if (tx_hooks.resource >= 0) {
    intptr_t index = (intptr_t)fn->internal_function.reserved[tx_hooks.resource];
    if (index > 0 && index <= tx_hooks.count) return &tx_hooks.hooks[index - 1];
  }
  if (fn->common.function_name == NULL) return NULL;
  char lower[TX_NAME_BYTES];
  const zend_string *name = fn->common.function_name;
  size_t used = 0;
  if (fn->common.scope != NULL) {
    const zend_string *cls = fn->common.scope->name;
    if (ZSTR_LEN(cls) + 2 + ZSTR_LEN(name) >= sizeof lower) return NULL;
    zend_str_tolower_copy(lower, ZSTR_VAL(cls), ZSTR_LEN(cls));
    memcpy(lower + ZSTR_LEN(cls), "::", 2);
    used = ZSTR_LEN(cls) + 2;
  }
  if (used + ZSTR_LEN(name) >= sizeof lower) return NULL;
  zend_str_tolower_copy(lower + used, ZSTR_VAL(name), ZSTR_LEN(name));
  return find_by_name(lower, used + ZSTR_LEN(name));
}

/* ---- One call ------------------------------------------------------------ */

/* Converts and records the call's parameters; returns false when a
 * conversion threw. The checked value's text is left in *value. All
 * conversions come first: a __toString may make hooked calls of its own,
 * which fill the slots with their parameters. */
static bool record_params(zend_execute_data *execute_data, const tx_hook *h, tx_text_buf *value_buf,
                          const char **value, size_t *value_len) {
  uint32_t argc = ZEND_CALL_NUM_ARGS(execute_data);
  if (argc > TX_SLOTS) argc = TX_SLOTS;
  for (uint32_t i = 0; i < argc; i++) {
    if (!tx_convert_arg(execute_data, i)) return false;
  }
  tx_text_buf buf;
  *value = "";
  *value_len = 0;
  tavo_free_func_params_new();
  for (uint32_t i = 0; i < argc; i++) {
    zval *arg = ZEND_CALL_ARG(execute_data, i + 1);
    size_t len;
    if ((int)i == h->value_arg) {
      *value = tx_value_text(arg, value_buf, value_len);
      tavo_add_func_param_new(*value, *value_len);
    } else {
      const char *text = tx_value_text(arg, &buf, &len);
      tavo_add_func_param_new(text, len);
    }
  }
  return true;
}

/* The handler of every hooked function and method. */
static ZEND_NAMED_FUNCTION(tx_hook_handler) {
  tx_hook *h = hook_of_call(execute_data->func);
  if (h == NULL || h->original == NULL) {
    /* Only hooked records carry this handler; refuse rather than guess
     * which handler to run. */
    zend_throw_error(NULL, "tavo: unknown hooked function");
    return;
  }
  if (h->active) {
    tx_text_buf value_buf;
    const char *value;
    size_t value_len;
    if (!record_params(execute_data, h, &value_buf, &value, &value_len)) return;
    tx_block block;
    if (tx_check(h, value, value_len, tx_script_of_call(), &block)) {
      tx_block_call(h->db_name, &block, (execute_data->func->common.fn_flags & ZEND_ACC_CTOR) != 0);
      if (EG(exception) == NULL) RETVAL_FALSE;
      return;
    }
  }
  h->original(INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

/* ---- Binding ------------------------------------------------------------- */

/* Makes h's record (just looked up) run tx_hook_handler. A record already
 * bound whose handler is another one was wrapped by an extension that
 * started after this module (phar puts its own handlers over fopen,
 * file_exists, ... and calls the one it found, ours): it is left alone,
 * since taking that handler as our original would make the two call each
 * other without end. */
static void hook_record(tx_hook *h, zend_function *fn) {
  zend_internal_function *f = &fn->internal_function;
  if (f->handler != tx_hook_handler && !h->bound) {
    h->original = f->handler;
    f->handler = tx_hook_handler;
  }
  if (tx_hooks.resource >= 0) f->reserved[tx_hooks.resource] = (void *)(intptr_t)(h - tx_hooks.hooks + 1);
  h->bound = true;
}

/* Gives h's record its own handler back, when it still exists. A record
 * another extension wrapped keeps our handler in its chain (the inactive
 * hook only passes the call on) and stays bound, so a later bind does not
 * take the wrapper for our original. */
static void unhook_record(tx_hook *h) {
  if (!h->bound) return;
  zend_function *fn = lookup(h->name, h->name_len, h->kind, h->method_at);
  bool exists = fn != NULL && fn->type == ZEND_INTERNAL_FUNCTION;
  if (exists && fn->internal_function.handler != tx_hook_handler) return;
  h->bound = false;
  if (exists) fn->internal_function.handler = h->original;
}

/* Hooks what name names (an internal function, "Class::method" of an
 * internal class, or a construct) with the database's entry or
 * information. A name already bound in this pass keeps its first binding. */
static void bind_one(const char *name, const unsigned char *info, const struct function_entry *entry) {
  size_t len = strlen(name);
  if (len == 0 || len >= TX_NAME_BYTES) return;
  char lower[TX_NAME_BYTES];
  zend_str_tolower_copy(lower, name, len);
  const char *sep = strstr(lower, "::");
  tx_hook_kind kind = sep != NULL ? TX_HOOK_METHOD : TX_HOOK_FUNCTION;
  size_t method_at = sep != NULL ? (size_t)(sep - lower) + 2 : 0;
  int construct = -1;
  for (int i = 0; i < 3 && kind == TX_HOOK_FUNCTION; i++) {
    if (strcmp(lower, kConstructNames[i]) == 0) construct = i;
  }
  zend_function *fn = NULL;
  if (construct >= 0) {
    kind = TX_HOOK_CONSTRUCT;
  } else {
    if (sep != NULL && (method_at == 2 || method_at == len)) return;
    fn = lookup(lower, len, kind, method_at);
    if (fn == NULL || fn->type != ZEND_INTERNAL_FUNCTION) return;  /* not in this PHP, or disabled */
  }

  tx_hook *h = find_by_name(lower, len);
  if (h == NULL) {
    if (tx_hooks.count == kMaxHooks) {
      tx_event_db("notice", NULL, NULL, 0, -1, "more than %d hooked names: %s is not hooked", kMaxHooks, lower);
      return;
    }
    h = &tx_hooks.hooks[tx_hooks.count++];
    *h = (tx_hook){.kind = kind, .name_len = len, .method_at = method_at, .value_arg = value_position(lower)};
    memcpy(h->name, lower, len + 1);
    memcpy(h->db_name, name, len + 1);
    if (construct >= 0) tx_hooks.constructs[construct] = tx_hooks.count;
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
  if (fn != NULL) hook_record(h, fn);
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

void tx_hooks_bind(bool loaded, bool pattern_db) {
  if (!tx_hooks.resource_taken) {
    tx_hooks.resource = zend_get_resource_handle("tavo");
    tx_hooks.resource_taken = true;
  }
  for (int i = 0; i < tx_hooks.count; i++) {
    tx_hooks.hooks[i].active = false;
    tx_hooks.hooks[i].entry = NULL;
  }
  if (loaded) {
    tx_hooks.pattern_db = pattern_db;
    tavo_func_foreach(bind_callback);
  }
  for (int i = 0; i < tx_hooks.count; i++) {
    if (!tx_hooks.hooks[i].active) unhook_record(&tx_hooks.hooks[i]);
  }
}

void tx_hooks_shutdown(void) {
  for (int i = 0; i < tx_hooks.count; i++) unhook_record(&tx_hooks.hooks[i]);
  tx_hooks.count = 0;
  memset(tx_hooks.constructs, 0, sizeof tx_hooks.constructs);
}

void tx_hooks_names(zval *arr) {
  array_init(arr);
  for (int i = 0; i < tx_hooks.count; i++) {
    if (tx_hooks.hooks[i].active) add_next_index_string(arr, tx_hooks.hooks[i].db_name);
  }
}

const tx_hook *tx_hooks_construct(tx_construct which) {
  int index = tx_hooks.constructs[which];
  if (index == 0) return NULL;
  const tx_hook *h = &tx_hooks.hooks[index - 1];
  return h->active ? h : NULL;
}
