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
 *  - last_file/last_token cache the last frame's file within one request
 *    only: PHP keeps a compiled file's name alive for the whole request.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "zend_execute.h"

/* Bound on the table: a process that has run this many distinct scripts
 * starts a fresh table (and the library a fresh per-script cache). */
#define kMaxScripts 4096

static struct {
  HashTable names;          /* name -> persistent copy (char *) */
  bool ready;
  zend_string *last_file;   /* the last frame's file name (request storage) */
  const char *last_token;   /* its token */
  const char *override;     /* token of tavo.script_override, or NULL */
} tx_scripts;

static void free_copy(zval *value) { pefree(Z_PTR_P(value), 1); }

static void scripts_reset(void) {
  tx_scripts.last_file = NULL;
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

const char *tx_script_of_call(void) {
  if (tx_cfg.script_override != NULL) {
    if (tx_scripts.override == NULL) {
      tx_scripts.override = tx_script_token(tx_cfg.script_override, strlen(tx_cfg.script_override));
    }
    return tx_scripts.override;
  }
  zend_string *file = zend_get_executed_filename_ex();
  if (file == NULL) return NULL;
  if (file != tx_scripts.last_file) {
    tx_scripts.last_token = tx_script_token(ZSTR_VAL(file), ZSTR_LEN(file));
    tx_scripts.last_file = file;
  }
  return tx_scripts.last_token;
}

void tx_script_request_start(void) {
  tx_scripts.last_file = NULL;
  tx_scripts.last_token = NULL;
}

void tx_script_shutdown(void) {
  if (tx_scripts.ready) {
    zend_hash_destroy(&tx_scripts.names);
    tx_scripts.ready = false;
  }
  scripts_reset();
}
