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
 *   2. reads its parameters in PHP's parameter order (kParamShapes: data a
 *      write stores as PHP writes it, a formatted write's text as sprintf
 *      or vsprintf formats it, which allocates it as the write itself
 *      does), or, for the calls judged under another call's name,
 *      the path and data their object or stream holds (tavo_objects.c);
 *   3. records them in the library's ten fixed slots and runs the checks
 *      with the current script's token (tx_check_params: one record, or
 *      several for values longer than a slot);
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
 *    longer than the stack buffer and the strings __toString returns (and,
 *    for the calls judged by what an object holds, the strings its own
 *    methods return: see tavo_objects.c).
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "zend_extensions.h"

#define kMaxHooks 128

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

/* How the parameters of a hooked name are read, where it is not the
 * plain way: data written piece by piece (an array file_put_contents
 * writes back to back, the fields of a CSV line as fputcsv writes them) and
 * parameters of header lines. Names lower-case. */
static const struct {
  const char *name;
  int data_arg;
  int delim_arg;
  int header_arg;
  const char *format_with;  /* formats its arguments from the second on as this function does */
} kParamShapes[] = {
    {"file_put_contents", 1, -1, -1, NULL},
    {"fputcsv", 1, 2, -1, NULL},
    {"splfileobject::fputcsv", 0, 1, -1, NULL},
    {"mail", -1, -1, 3, NULL},
    {"mb_send_mail", -1, -1, 3, NULL},
    {"error_log", -1, -1, 3, NULL},
    {"fprintf", -1, -1, -1, "sprintf"},
    {"vfprintf", -1, -1, -1, "vsprintf"},
};

/* Sets how h's parameters are read (h->name is set). */
static void set_shape(tx_hook *h) {
  h->data_arg = -1;
  h->delim_arg = -1;
  h->header_arg = -1;
  h->format_fn = NULL;
  for (size_t i = 0; i < sizeof kParamShapes / sizeof kParamShapes[0]; i++) {
    if (strcmp(h->name, kParamShapes[i].name) == 0) {
      h->data_arg = kParamShapes[i].data_arg;
      h->delim_arg = kParamShapes[i].delim_arg;
      h->header_arg = kParamShapes[i].header_arg;
      const char *with = kParamShapes[i].format_with;
      if (with != NULL) h->format_fn = zend_hash_str_find_ptr(CG(function_table), with, strlen(with));
    }
  }
}

/* Calls that write files through a path or data an object or a stream
 * holds, judged under the name of the call the rules already judge for
 * the same effect (the database's name, as it writes it): whenever the
 * loaded database names that call, these are hooked with its rules. */
static const struct {
  const char *judged_as;
  const char *name;
  tx_record record;
} kJudgedAs[] = {
    {"SplFileObject::__construct", "SplFileInfo::openFile", TX_RECORD_OPEN_FILE},
    {"file_put_contents", "stream_copy_to_stream", TX_RECORD_STREAM_COPY},
    {"fopen", "ZipArchive::open", TX_RECORD_ZIP_OPEN},
    {"fopen", "ZipArchive::extractTo", TX_RECORD_ZIP_EXTRACT},
    {"fopen", "PharData::extractTo", TX_RECORD_PHAR_EXTRACT},
    {"fopen", "Phar::extractTo", TX_RECORD_PHAR_EXTRACT},
};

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

/* Puts the index of h into record f, where hook_of_call reads it (when the
 * slot exists). */
static void mark_record(zend_internal_function *f, const tx_hook *h) {
  if (tx_hooks.resource >= 0) f->reserved[tx_hooks.resource] = (void *)(intptr_t)(h - tx_hooks.hooks + 1);
}

/* ---- One call ------------------------------------------------------------ */

/* Room for the arrays of one call joined into text: process-wide, since a
 * call's texts live until its last check and a call joins nothing while
 * another one's checks run (the conversions that may run PHP code come
 * first). Only the pages an array's text reaches are ever touched. A
 * call's arrays together longer than this are cut at its end. */
#define kJoinBytes (1024 * 1024)
static char tx_join_space[kJoinBytes];

/* The character argument i of the running call gives, else absent (an
 * empty string gives none). */
static int char_arg(zend_execute_data *execute_data, int i, uint32_t argc, int absent, int none) {
  if (i < 0 || (uint32_t)i >= argc) return absent;
  zval *v = ZEND_CALL_ARG(execute_data, i + 1);
  ZVAL_DEREF(v);
  if (Z_TYPE_P(v) != IS_STRING) return absent;
  return Z_STRLEN_P(v) > 0 ? (unsigned char)Z_STRVAL_P(v)[0] : none;
}

/* How a CSV write writes its line: its separator, enclosure and escape
 * parameters (after the fields), else PHP's defaults. */
static tx_csv csv_of_call(zend_execute_data *execute_data, const tx_hook *h, uint32_t argc) {
  return (tx_csv){.delimiter = (char)char_arg(execute_data, h->delim_arg, argc, ',', ','),
                  .enclosure = (char)char_arg(execute_data, h->delim_arg + 1, argc, '"', '"'),
                  .escape = char_arg(execute_data, h->delim_arg + 2, argc, '\\', -1)};
}

/* The text a formatted write (fprintf, vfprintf) writes: its arguments
 * from the second on formatted by the function that formats alike, into
 * *out (a string the caller releases, or undefined when it formats none).
 * Returns false when formatting threw, as the write itself would. */
static bool format_text(zend_execute_data *execute_data, const tx_hook *h, zval *out) {
  ZVAL_UNDEF(out);
  uint32_t argc = ZEND_CALL_NUM_ARGS(execute_data);
  if (h->format_fn == NULL || argc < 2) return true;
  zend_call_known_function(h->format_fn, NULL, NULL, out, argc - 1, ZEND_CALL_ARG(execute_data, 2), NULL);
  if (EG(exception) != NULL) {
    zval_ptr_dtor(out);
    ZVAL_UNDEF(out);
    return false;
  }
  return true;
}

/* Converts and reads the call's parameters into params (TX_SLOTS, with num
 * 32 bytes for each); returns the count, or -1 when a conversion or the
 * formatting threw. All conversions come first: a __toString may make
 * hooked calls of its own, which use the same join space. A formatted
 * write's second parameter reads as the text it writes (kept in
 * *formatted, which the caller releases in any case). */
static int read_params(zend_execute_data *execute_data, const tx_hook *h, tx_param *params, char (*num)[32],
                       zval *formatted) {
  ZVAL_UNDEF(formatted);
  uint32_t argc = ZEND_CALL_NUM_ARGS(execute_data);
  if (argc > TX_SLOTS) argc = TX_SLOTS;
  for (uint32_t i = 0; i < argc; i++) {
    if (!tx_convert_arg(execute_data, i)) return -1;
  }
  if (h->format_fn != NULL && !format_text(execute_data, h, formatted)) return -1;
  size_t used = 0;
  for (uint32_t i = 0; i < argc; i++) {
    zval *arg = ZEND_CALL_ARG(execute_data, i + 1);
    ZVAL_DEREF(arg);
    if (Z_TYPE_P(arg) == IS_STRING) {  /* nearly every argument: its own bytes */
      params[i] = (tx_param){.text = Z_STRVAL_P(arg), .len = Z_STRLEN_P(arg)};
      continue;
    }
    tx_join join = TX_JOIN_LIST;
    if ((int)i == h->data_arg) join = h->delim_arg >= 0 ? TX_JOIN_CSV : TX_JOIN_DATA;
    tx_csv csv = join == TX_JOIN_CSV ? csv_of_call(execute_data, h, argc) : (tx_csv){.escape = -1};
    params[i].text = tx_param_text(arg, join, &csv, tx_join_space + used, kJoinBytes - used, &used, num[i],
                                   &params[i].len);
  }
  if (Z_TYPE_P(formatted) == IS_STRING) {
    params[1] = (tx_param){.text = Z_STRVAL_P(formatted), .len = Z_STRLEN_P(formatted)};
  }
  return (int)argc;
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
    tx_block block;
    bool blocked = false;
    if (h->record == TX_RECORD_ARGS) {
      tx_param params[TX_SLOTS];
      char num[TX_SLOTS][32];
      zval formatted;
      int count = read_params(execute_data, h, params, num, &formatted);
      if (count >= 0) blocked = tx_check_params(h, params, count, tx_script_of_call(), false, &block) == TX_BLOCKED;
      zval_ptr_dtor(&formatted);
      if (count < 0) return;
    } else if (!tx_objects_check(execute_data, h, tx_script_of_call(), &block, &blocked)) {
      return;
    }
    if (blocked) {
      tx_block_call(h->db_name, &block, (execute_data->func->common.fn_flags & ZEND_ACC_CTOR) != 0);
      if (EG(exception) == NULL) RETVAL_FALSE;
      return;
    }
  }
  h->original(INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

/* ---- Binding ------------------------------------------------------------- */

/* Binds (bind) or unbinds the copies of method h that internal subclasses
 * of its class inherited: PHP copies an internal class's methods into each
 * internal subclass as it registers it, before any binding, and a copy
 * runs as the method does (DirectoryIterator::openFile is
 * SplFileInfo::openFile's). A subclass's own method of that name is left
 * alone. */
static void bind_inherited(tx_hook *h, zend_class_entry *base, bool bind) {
  if (h->kind != TX_HOOK_METHOD || base == NULL || h->original == NULL) return;
  const char *method = h->name + h->method_at;
  size_t method_len = h->name_len - h->method_at;
  zend_class_entry *ce;
  ZEND_HASH_FOREACH_PTR(CG(class_table), ce) {
    if (ce == base || ce->type != ZEND_INTERNAL_CLASS || !instanceof_function(ce, base)) continue;
    zend_function *fn = zend_hash_str_find_ptr(&ce->function_table, method, method_len);
    if (fn == NULL || fn->type != ZEND_INTERNAL_FUNCTION || fn->common.scope != base) continue;
    zend_internal_function *f = &fn->internal_function;
    if (bind && f->handler == h->original) {
      f->handler = tx_hook_handler;
      mark_record(f, h);
    } else if (!bind && f->handler == tx_hook_handler) {
      f->handler = h->original;
    }
  } ZEND_HASH_FOREACH_END();
}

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
  mark_record(f, h);
  h->bound = true;
  bind_inherited(h, fn->common.scope, true);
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
  if (exists) {
    bind_inherited(h, fn->common.scope, false);
    fn->internal_function.handler = h->original;
  }
}

/* Hooks name (an internal function, "Class::method" of an internal class,
 * or a construct) with the database's entry or information, under the
 * rules of the database's name judged_as, its record built the way record
 * says. A name already bound in this pass keeps its first binding. */
static void bind_one(const char *name, const char *judged_as, tx_record record, const unsigned char *info,
                     const struct function_entry *entry) {
  size_t len = strlen(name);
  if (len == 0 || len >= TX_NAME_BYTES || strlen(judged_as) >= TX_NAME_BYTES) return;
  char lower[TX_NAME_BYTES];
  zend_str_tolower_copy(lower, name, len);
  const char *sep = strstr(lower, "::");
  tx_hook_kind kind = sep != NULL ? TX_HOOK_METHOD : TX_HOOK_FUNCTION;
  size_t method_at = sep != NULL ? (size_t)(sep - lower) + 2 : 0;
  int construct = -1;
  for (int i = 0; i < 3 && kind == TX_HOOK_FUNCTION && record == TX_RECORD_ARGS; i++) {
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
    *h = (tx_hook){.kind = kind, .name_len = len, .method_at = method_at};
    memcpy(h->name, lower, len + 1);
    if (construct >= 0) tx_hooks.constructs[construct] = tx_hooks.count;
  } else if (h->active) {
    return;
  }
  char judged_lower[TX_NAME_BYTES];
  zend_str_tolower_copy(judged_lower, judged_as, strlen(judged_as));
  h->record = record;
  h->value_arg = value_position(judged_lower);
  memcpy(h->db_name, judged_as, strlen(judged_as) + 1);
  set_shape(h);
  h->entry = entry;
  if (entry != NULL) {
    tavo_pd_database_make_info(entry, h->info);
  } else {
    memcpy(h->info, info, 3);
  }
  h->active = true;
  if (fn != NULL) hook_record(h, fn);
}

/* Hooks name and the calls judged under it. */
static void bind_name(const char *name, const unsigned char *info, const struct function_entry *entry) {
  bind_one(name, name, TX_RECORD_ARGS, info, entry);
  for (size_t i = 0; i < sizeof kJudgedAs / sizeof kJudgedAs[0]; i++) {
    if (strcasecmp(name, kJudgedAs[i].judged_as) == 0) {
      bind_one(kJudgedAs[i].name, name, kJudgedAs[i].record, info, entry);
    }
  }
}

static void bind_callback(const char *name, const unsigned char *info, int hooked, int listed,
                          const struct function_entry *entry) {
  (void)listed;
  if (name == NULL || !hooked) return;
  if (tx_hooks.pattern_db) {
    if (entry != NULL) bind_name(name, NULL, entry);
  } else if (info != NULL) {
    bind_name(name, info, NULL);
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

/* The name a hook shows: the database's, or for a call judged under
 * another name, its own. */
static const char *shown_name(const tx_hook *h) {
  if (h->record == TX_RECORD_ARGS) return h->db_name;
  for (size_t i = 0; i < sizeof kJudgedAs / sizeof kJudgedAs[0]; i++) {
    if (strcasecmp(kJudgedAs[i].name, h->name) == 0) return kJudgedAs[i].name;
  }
  return h->db_name;
}

void tx_hooks_names(zval *arr) {
  array_init(arr);
  for (int i = 0; i < tx_hooks.count; i++) {
    if (tx_hooks.hooks[i].active) add_next_index_string(arr, shown_name(&tx_hooks.hooks[i]));
  }
}

const tx_hook *tx_hooks_construct(tx_construct which) {
  int index = tx_hooks.constructs[which];
  if (index == 0) return NULL;
  const tx_hook *h = &tx_hooks.hooks[index - 1];
  return h->active ? h : NULL;
}
