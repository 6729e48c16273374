/*
 * tavo_compile.c - include, require and eval reach a verdict: hooks on the
 * compilation of files (zend_compile_file) and of strings
 * (zend_compile_string).
 *
 * Why the compile hooks and not a handler for the include opcode: a user
 * opcode handler makes the JIT switch itself off, and the compile hooks
 * leave the executor alone. The hooks are put in place at the first
 * request start, not at module start: the opcode cache puts its own
 * compile hook in place after every module has started, and a hook below
 * it would never see a file the cache already holds. Above it, every
 * include asks the module first and the cache still serves the compiled
 * file.
 *
 * An include is checked with the database's entry for include (include,
 * include_once) or require (require, require_once): the parameter is the
 * resolved path, or the whole URL for a stream wrapper (php://filter,
 * data:, phar://, ...), which no resolution can turn into a file; the path
 * as written follows as the second parameter. eval is
 * checked with the entry for eval, the code as the parameter. Compiles
 * without a running frame (the request's own script, auto_prepend_file,
 * the CLI's -r code) are the operator's choice and are not checked; the
 * request-start verdict ends the request there, before the script runs.
 *
 * A blocked include fails as PHP's own failed include does: a warning and
 * false for include, a fatal error for require; with
 * tavo.block_action=throw or end, as for every other block.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "zend_exceptions.h"
#include "zend_virtual_cwd.h"

#include <time.h>

static struct {
  bool installed;
  zend_op_array *(*file)(zend_file_handle *file_handle, int type);
  zend_op_array *(*string)(zend_string *source, const char *filename, zend_compile_position position);
} tx_compile = {.installed = false, .file = NULL, .string = NULL};

static const char *const kConstructLabel[] = {"include", "require", "eval"};

/* Ends the request when its request-start verdict blocks it. */
static void end_blocked_request(void) {
  const tx_block *pending = tx_request_take_block();
  if (pending != NULL) tx_end_request("the request", pending);
}

/* Checks one include or eval with value as its parameter (and, for an
 * include whose path was resolved, the path as the script wrote it as the
 * second one, for rules that look at every parameter). Returns true when it
 * is to be blocked (then *block is filled). */
static bool check_construct(const tx_hook *h, const char *value, size_t len, const zend_string *written,
                            tx_block *block) {
  tavo_free_func_params_new();
  tavo_add_func_param_new(value, len);
  if (written != NULL) tavo_add_func_param_new(ZSTR_VAL(written), ZSTR_LEN(written));
  return tx_check(h, value, len, tx_script_of_call(), block);
}

/* Acts on a blocked include or eval; returns only for a warning or an
 * exception (the compile then gives nothing). */
static void refuse(tx_construct which, const char *what, const tx_block *block) {
  const char *label = kConstructLabel[which];
  switch (tx_cfg.block_mode) {
    case TX_BLOCK_THROW:
      zend_throw_exception_ex(tx_blocked_error_ce, (zend_long)block->rule_id, "%s(): blocked by rule %u (%s)",
                              label, block->rule_id, block->info);
      return;
    case TX_BLOCK_END:
      tx_end_request(label, block);
    case TX_BLOCK_WARNING:
    default:
      if (which == TX_REQUIRE) {
        zend_error_noreturn(E_COMPILE_ERROR, "%s(): blocked by rule %u (%s): '%.300s' not opened", label,
                            block->rule_id, block->info, what);
      }
      zend_error(E_WARNING, "%s(): blocked by rule %u (%s): '%.300s' not %s", label, block->rule_id, block->info,
                 what, which == TX_EVAL ? "run" : "included");
      return;
  }
}

/* True when name is a stream wrapper URL ("scheme://...", "data:..."). */
static bool is_url(const zend_string *name) {
  const char *s = ZSTR_VAL(name);
  if (ZSTR_LEN(name) >= 5 && zend_binary_strncasecmp(s, 5, "data:", 5, 5) == 0) return true;
  for (size_t i = 0; i < ZSTR_LEN(name) && i < 32; i++) {
    char c = s[i];
    if (c == ':') return i > 1 && i + 2 < ZSTR_LEN(name) && s[i + 1] == '/' && s[i + 2] == '/';
    if (!(isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return false;
}

/* The resolution PHP already made of an absolute name: its realpath cache
 * entry for exactly that text holds what zend_resolve_path would return
 * for it (the same cache answers zend_resolve_path), without the include
 * path's search, the opcode cache's resolver or an allocation. False when
 * the name is relative (the include path decides) or not cached (then
 * zend_resolve_path resolves it and fills the cache). *path points into
 * the cache entry: valid until PHP next changes the cache. */
static bool cached_resolution(const zend_string *name, const char **path, size_t *len) {
  if (ZSTR_LEN(name) == 0 || ZSTR_VAL(name)[0] != '/') return false;
  realpath_cache_bucket *entry = realpath_cache_lookup(ZSTR_VAL(name), ZSTR_LEN(name), time(NULL));
  if (entry == NULL) return false;
  *path = entry->realpath;
  *len = entry->realpath_len;
  return true;
}

static zend_op_array *tx_compile_file(zend_file_handle *file_handle, int type) {
  end_blocked_request();
  tx_construct which = (type == ZEND_REQUIRE || type == ZEND_REQUIRE_ONCE) ? TX_REQUIRE : TX_INCLUDE;
  const tx_hook *h = EG(current_execute_data) != NULL ? tx_hooks_construct(which) : NULL;
  if (h == NULL || file_handle->filename == NULL) return tx_compile.file(file_handle, type);

  zend_string *path = NULL;  /* a resolved path this function owns */
  const zend_string *name = file_handle->filename;
  const char *checked = NULL;
  size_t checked_len = 0;
  if (file_handle->opened_path != NULL) {
    checked = ZSTR_VAL(file_handle->opened_path);
    checked_len = ZSTR_LEN(file_handle->opened_path);
  } else if (is_url(name)) {
    checked = ZSTR_VAL(name);
    checked_len = ZSTR_LEN(name);
  } else if (!cached_resolution(name, &checked, &checked_len)) {
    path = zend_resolve_path(file_handle->filename);
    checked = ZSTR_VAL(path != NULL ? path : name);
    checked_len = ZSTR_LEN(path != NULL ? path : name);
  }
  tx_block block;
  bool same = checked_len == ZSTR_LEN(name) && memcmp(checked, ZSTR_VAL(name), checked_len) == 0;
  bool blocked = check_construct(h, checked, checked_len, same ? NULL : name, &block);
  if (blocked) {
    char what[320];
    snprintf(what, sizeof what, "%.*s", (int)(checked_len < sizeof what ? checked_len : sizeof what - 1), checked);
    if (path != NULL) zend_string_release(path);
    refuse(which, what, &block);
    return NULL;
  }
  if (path != NULL) zend_string_release(path);
  return tx_compile.file(file_handle, type);
}

static zend_op_array *tx_compile_string(zend_string *source, const char *filename, zend_compile_position position) {
  end_blocked_request();
  const tx_hook *h = EG(current_execute_data) != NULL ? tx_hooks_construct(TX_EVAL) : NULL;
  if (h != NULL) {
    tx_block block;
    if (check_construct(h, ZSTR_VAL(source), ZSTR_LEN(source), NULL, &block)) {
      char what[64];
      snprintf(what, sizeof what, "%.40s%s", ZSTR_VAL(source), ZSTR_LEN(source) > 40 ? "..." : "");
      refuse(TX_EVAL, what, &block);
      return NULL;
    }
  }
  return tx_compile.string(source, filename, position);
}

void tx_compile_install(void) {
  if (tx_compile.installed) return;
  tx_compile.file = zend_compile_file;
  tx_compile.string = zend_compile_string;
  zend_compile_file = tx_compile_file;
  zend_compile_string = tx_compile_string;
  tx_compile.installed = true;
}

void tx_compile_uninstall(void) {
  if (!tx_compile.installed) return;
  if (zend_compile_file == tx_compile_file) zend_compile_file = tx_compile.file;
  if (zend_compile_string == tx_compile_string) zend_compile_string = tx_compile.string;
  tx_compile.installed = false;
}
