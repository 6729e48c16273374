/*
 * tavo_script.c - script names and their identity tokens.
 *
 * The library copies the current script's name but keeps the pointer it is
 * given as the script's identity for its per-script rules cache: the same
 * pointer must mean the same script for as long as the library may
 * remember it. PHP's own file name strings do not qualify (they go away
 * with the request, and their storage can be reused for another name), so
 * the module hands the library its own copies: one persistent copy per
 * distinct name, kept in a persistent table.
 *
 * Invariants:
 *  - A copy lives until tx_script_shutdown, or until the table is emptied
 *    because it holds kMaxScripts names; both happen only after the
 *    library was made to forget every token (tavo_free_queue,
 *    tavo_free_cur_php_fname).
 *  - last_file/last_token cache the last frame's file by its content, never
 *    by the address of PHP's string: an eval's name is freed when the eval
 *    returns, and the next name can take the same address.
 *
 * A script that runs from inside an archive ("phar:///a/b.phar/x.php") is
 * named by the archive's path, the file that is really on the disk; a
 * script made of a data: URL is named by the file that included it.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "zend_execute.h"

#include <sys/stat.h>

/* Bound on the table: a process that has run this many distinct scripts
 * starts a fresh table (and the library a fresh per-script cache). */
#define kMaxScripts 4096
#define kLastBytes 1024

static struct {
  HashTable names;          /* name -> persistent copy (char *) */
  bool ready;
  char last_file[kLastBytes]; /* the last frame's file name, as PHP names it */
  size_t last_len;          /* its length; 0: nothing cached */
  const char *last_token;   /* its token */
  const char *override;     /* token of tavo.script_override, or NULL */
} tx_scripts;

static void free_copy(zval *value) { pefree(Z_PTR_P(value), 1); }

static void scripts_reset(void) {
  tx_scripts.last_len = 0;
  tx_scripts.last_token = NULL;
  tx_scripts.override = NULL;
}

const char *tx_script_token(const char *name, size_t len) {
  if (name == NULL || len == 0) return NULL;
  if (!tx_scripts.ready) {
    zend_hash_init(&tx_scripts.names, 64, NULL, free_copy, 1);
    tx_scripts.ready = true;
  }
  char *copy = zend_hash_str_find_ptr(&tx_scripts.names, name, len);
  if (copy != NULL) return copy;
  if (zend_hash_num_elements(&tx_scripts.names) >= kMaxScripts) {
    /* Make the library forget every token before the copies go. */
    tavo_free_queue();
    tavo_free_cur_php_fname();
    zend_hash_clean(&tx_scripts.names);
    scripts_reset();
  }
  copy = pemalloc(len + 1, 1);
  memcpy(copy, name, len);
  copy[len] = '\0';
  zend_hash_str_add_new_ptr(&tx_scripts.names, name, len, copy);
  return copy;
}

static bool has_prefix(const char *s, size_t len, const char *prefix) {
  size_t n = strlen(prefix);
  return len >= n && zend_binary_strncasecmp(s, len, prefix, n, n) == 0;
}

/* The token of an archive's script: the first prefix of the path after
 * "phar://" that is a regular file; the name itself when there is none. */
static const char *archive_token(const char *name, size_t len) {
  const char *path = name + 7;
  size_t path_len = len - 7;
  char buf[kLastBytes];
  if (path_len < sizeof buf) {
    for (size_t i = 1; i <= path_len; i++) {
      if (i < path_len && path[i] != '/') continue;
      memcpy(buf, path, i);
      buf[i] = '\0';
      struct stat st;
      if (stat(buf, &st) != 0) break;
      if (S_ISREG(st.st_mode)) return tx_script_token(buf, i);
    }
  }
  return tx_script_token(name, len);
}

/* The file of the innermost user frame whose code is not a data: URL. */
static zend_string *including_file(void) {
  for (zend_execute_data *ex = EG(current_execute_data); ex != NULL; ex = ex->prev_execute_data) {
    if (ex->func == NULL || !ZEND_USER_CODE(ex->func->type)) continue;
    zend_string *file = ex->func->op_array.filename;
    if (file != NULL && !has_prefix(ZSTR_VAL(file), ZSTR_LEN(file), "data:")) return file;
  }
  return NULL;
}

/* The token of the real file behind PHP's name for the running code. */
static const char *real_token(zend_string *file) {
  if (has_prefix(ZSTR_VAL(file), ZSTR_LEN(file), "data:")) {
    file = including_file();
    if (file == NULL) return NULL;
  }
  if (has_prefix(ZSTR_VAL(file), ZSTR_LEN(file), "phar://")) return archive_token(ZSTR_VAL(file), ZSTR_LEN(file));
  return tx_script_token(ZSTR_VAL(file), ZSTR_LEN(file));
}

const char *tx_script_of_call(void) {
  if (tx_cfg.script_override != NULL) {
    if (tx_scripts.override == NULL) {
      tx_scripts.override = tx_script_token(tx_cfg.script_override, strlen(tx_cfg.script_override));
    }
    return tx_scripts.override;
  }
  zend_string *file = zend_get_executed_filename_ex();
  if (file == NULL) return NULL;
  size_t len = ZSTR_LEN(file);
  if (len != 0 && len == tx_scripts.last_len && memcmp(ZSTR_VAL(file), tx_scripts.last_file, len) == 0) {
    return tx_scripts.last_token;
  }
  const char *token = real_token(file);
  if (len < kLastBytes && !has_prefix(ZSTR_VAL(file), len, "data:")) {
    memcpy(tx_scripts.last_file, ZSTR_VAL(file), len);
    tx_scripts.last_len = len;
    tx_scripts.last_token = token;
  } else {
    tx_scripts.last_len = 0;
  }
  return token;
}

void tx_script_request_start(void) {
  tx_scripts.last_len = 0;
  tx_scripts.last_token = NULL;
}

void tx_script_shutdown(void) {
  if (tx_scripts.ready) {
    zend_hash_destroy(&tx_scripts.names);
    tx_scripts.ready = false;
  }
  scripts_reset();
}
