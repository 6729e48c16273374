/*
 * tavo_objects.c - calls that write files through a path or data an object
 * or a stream holds, judged as the file-writing calls the rules already
 * judge.
 *
 * Design: these calls name no path, or pass no content, in their
 * arguments, so no rule could reach them through their own parameters.
 * Each is checked under the rules of the call with the same effect (the
 * hook's db_name), with the record that call would have had:
 *   SplFileInfo::openFile(mode, ...)      as new SplFileObject(its path, mode, ...)
 *   stream_copy_to_stream(from, to, n, o) as file_put_contents(to's path,
 *                                         what is copied) when the source is
 *                                         a memory or temporary stream or
 *                                         the request body (readable in
 *                                         place), else with empty data: the
 *                                         destination alone is judged
 *   ZipArchive::open(name, flags)         as fopen(name, "w") with CREATE or
 *                                         OVERWRITE, "r" with RDONLY, else
 *                                         "r+": what an archive written
 *                                         there holds is what PHP runs when
 *                                         the name is a script's
 *   ZipArchive::extractTo(dir, entries)   as fopen(dir/entry, "w") for each
 *   Phar(Data)::extractTo(dir, entries)   entry written (the ones named, or
 *                                         every entry of the archive)
 * Paths and entry names are read with the internal class's own methods
 * (SplFileInfo::getPathname, ZipArchive::count and ::getNameIndex,
 * Phar::getPath), never a subclass's, so a script cannot change what is
 * judged. Those methods return strings PHP allocates, as the call itself
 * would; a Phar archive's entries are listed through its phar:// directory
 * (the archive is read already). Everything else is on the stack.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "ext/spl/spl_directory.h"

#define kPathBytes 8192
#define kPharDepth 16

/* Calls the internal method name (lower-case) of the class class_name
 * (lower-case) on obj with argc arguments; rv is left undefined when there
 * is no such method. Returns false when the call threw. */
static bool call_own_method(zend_object *obj, const char *class_name, const char *name, zval *rv, uint32_t argc,
                            zval *argv) {
  ZVAL_UNDEF(rv);
  zend_class_entry *ce = zend_hash_str_find_ptr(CG(class_table), class_name, strlen(class_name));
  if (ce == NULL || ce->type != ZEND_INTERNAL_CLASS || !instanceof_function(obj->ce, ce)) return true;
  zend_function *fn = zend_hash_str_find_ptr(&ce->function_table, name, strlen(name));
  if (fn == NULL) return true;
  zend_call_known_function(fn, obj, obj->ce, rv, argc, argv, NULL);
  return EG(exception) == NULL;
}

/* The text of argument i (0-based) of the running call, converted as the
 * function would convert it; "" when it is not there. Returns false when
 * the conversion threw. */
static bool arg_text(zend_execute_data *execute_data, uint32_t i, char *num, tx_param *out) {
  out->text = "";
  out->len = 0;
  if (i >= ZEND_CALL_NUM_ARGS(execute_data)) return true;
  if (!tx_convert_arg(execute_data, i)) return false;
  size_t used = 0;
  out->text = tx_param_text(ZEND_CALL_ARG(execute_data, i + 1), TX_JOIN_LIST, NULL, NULL, 0, &used, num, &out->len);
  return true;
}

static php_stream *arg_stream(zend_execute_data *execute_data, uint32_t i) {
  if (i >= ZEND_CALL_NUM_ARGS(execute_data)) return NULL;
  zval *v = ZEND_CALL_ARG(execute_data, i + 1);
  ZVAL_DEREF(v);
  if (Z_TYPE_P(v) != IS_RESOURCE) return NULL;
  return (php_stream *)zend_fetch_resource2(Z_RES_P(v), NULL, php_file_le_stream(), php_file_le_pstream());
}

static zend_long arg_long(zend_execute_data *execute_data, uint32_t i, zend_long absent) {
  if (i >= ZEND_CALL_NUM_ARGS(execute_data)) return absent;
  zval *v = ZEND_CALL_ARG(execute_data, i + 1);
  ZVAL_DEREF(v);
  return Z_TYPE_P(v) == IS_LONG ? Z_LVAL_P(v) : absent;
}

/* ---- One path, one record ------------------------------------------------ */

static bool open_file(zend_execute_data *execute_data, const tx_hook *h, const char *script, tx_block *block,
                      bool *blocked) {
  zval path;
  if (!call_own_method(Z_OBJ(EX(This)), "splfileinfo", "getpathname", &path, 0, NULL)) return false;
  char num[3][32];
  tx_param params[4] = {{.text = "", .len = 0}, {.text = "r", .len = 1}};
  if (Z_TYPE(path) == IS_STRING) params[0] = (tx_param){.text = Z_STRVAL(path), .len = Z_STRLEN(path)};
  int count = 2;
  bool ok = true;
  for (uint32_t i = 0; i < 3 && ok && i < ZEND_CALL_NUM_ARGS(execute_data); i++) {
    ok = arg_text(execute_data, i, num[i], &params[i + 1]);
    count = (int)i + 2;
  }
  if (ok) *blocked = tx_check_params(h, params, count, script, false, block) == TX_BLOCKED;
  zval_ptr_dtor(&path);
  return ok;
}

static bool stream_copy(zend_execute_data *execute_data, const tx_hook *h, const char *script, tx_block *block,
                        bool *blocked) {
  php_stream *from = arg_stream(execute_data, 0);
  php_stream *to = arg_stream(execute_data, 1);
  tx_param params[2] = {{.text = "", .len = 0}, {.text = "", .len = 0}};
  if (to != NULL && to->orig_path != NULL) params[0] = (tx_param){.text = to->orig_path, .len = strlen(to->orig_path)};
  zend_long offset = arg_long(execute_data, 3, 0);
  zend_long length = arg_long(execute_data, 2, -1);
  size_t len = 0;
  const char *data = tx_stream_memory_text(from, offset > 0 ? offset : -1, &len);
  if (data != NULL) {
    if (length >= 0 && (size_t)length < len) len = (size_t)length;
    params[1] = (tx_param){.text = data, .len = len};
  }
  *blocked = tx_check_params(h, params, 2, script, false, block) == TX_BLOCKED;
  return true;
}

/* ZipArchive's flags that say how the archive is opened. */
#define kZipCreate 1
#define kZipOverwrite 8
#define kZipReadOnly 16

static bool zip_open(zend_execute_data *execute_data, const tx_hook *h, const char *script, tx_block *block,
                     bool *blocked) {
  char num[32];
  tx_param params[2];
  if (!arg_text(execute_data, 0, num, &params[0])) return false;
  zend_long flags = arg_long(execute_data, 1, 0);
  const char *mode = (flags & kZipReadOnly) ? "r" : (flags & (kZipCreate | kZipOverwrite)) ? "w" : "r+";
  params[1] = (tx_param){.text = mode, .len = strlen(mode)};
  *blocked = tx_check_params(h, params, 2, script, false, block) == TX_BLOCKED;
  return true;
}

/* ---- Archives: one record per entry written ------------------------------- */

/* An extraction being judged: the directory, and the verdict so far. */
typedef struct extraction {
  const tx_hook *h;
  const char *script;
  tx_block *block;
  const char *dir;
  size_t dir_len;
  bool checked;     /* an entry was checked already (later ones are not new operations) */
  tx_verdict verdict;  /* of the entries so far: they stop at the first a rule matches */
} extraction;

/* Judges the entry name (len bytes) written under the directory. */
static void judge_entry(extraction *x, const char *name, size_t len) {
  if (x->verdict != TX_PASSED) return;
  char path[kPathBytes];
  size_t used = x->dir_len < sizeof path - 2 ? x->dir_len : sizeof path - 2;
  memcpy(path, x->dir, used);
  if (used == 0 || path[used - 1] != '/') path[used++] = '/';
  if (len > sizeof path - 1 - used) len = sizeof path - 1 - used;
  memcpy(path + used, name, len);
  used += len;
  path[used] = '\0';
  tx_param params[2] = {{.text = path, .len = used}, {.text = "w", .len = 1}};
  x->verdict = tx_check_params(x->h, params, 2, x->script, x->checked, x->block);
  x->checked = true;
}

/* Judges the entries named by the argument v (a name or a list of names);
 * returns false when v names none (every entry is extracted). */
static bool judge_named(extraction *x, zval *v) {
  ZVAL_DEREF(v);
  if (Z_TYPE_P(v) == IS_STRING) {
    judge_entry(x, Z_STRVAL_P(v), Z_STRLEN_P(v));
    return true;
  }
  if (Z_TYPE_P(v) != IS_ARRAY) return false;
  zval *item;
  ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(v), item) {
    ZVAL_DEREF(item);
    if (Z_TYPE_P(item) == IS_STRING) judge_entry(x, Z_STRVAL_P(item), Z_STRLEN_P(item));
  } ZEND_HASH_FOREACH_END();
  return true;
}

/* Every entry of the ZipArchive obj. */
static bool zip_entries(extraction *x, zend_object *obj) {
  zval count;
  if (!call_own_method(obj, "ziparchive", "count", &count, 0, NULL)) return false;
  zend_long n = Z_TYPE(count) == IS_LONG ? Z_LVAL(count) : 0;
  for (zend_long i = 0; i < n && x->verdict == TX_PASSED; i++) {
    zval index, name;
    ZVAL_LONG(&index, i);
    if (!call_own_method(obj, "ziparchive", "getnameindex", &name, 1, &index)) return false;
    if (Z_TYPE(name) == IS_STRING) judge_entry(x, Z_STRVAL(name), Z_STRLEN(name));
    zval_ptr_dtor(&name);
  }
  return true;
}

/* The entries under url (a phar:// directory of used bytes in a buffer of
 * kPathBytes), named from prefix_at on. */
static void phar_walk(extraction *x, char *url, size_t used, size_t prefix_at, int depth) {
  php_stream *dir = php_stream_opendir(url, 0, NULL);
  if (dir == NULL) return;
  php_stream_dirent entry;
  while (x->verdict == TX_PASSED && php_stream_readdir(dir, &entry) != NULL) {
    size_t len = strlen(entry.d_name);
    if (used + 1 + len >= kPathBytes) continue;
    size_t at = used;
    if (url[at - 1] != '/') url[at++] = '/';
    memcpy(url + at, entry.d_name, len + 1);
    php_stream_statbuf st;
    bool is_dir = php_stream_stat_path(url, &st) == 0 && S_ISDIR(st.sb.st_mode);
    if (is_dir && depth < kPharDepth) {
      phar_walk(x, url, at + len, prefix_at, depth + 1);
    } else if (!is_dir) {
      judge_entry(x, url + prefix_at, at + len - prefix_at);
    }
    url[used] = '\0';
  }
  php_stream_closedir(dir);
}

/* Every entry of the Phar or PharData archive obj. */
static bool phar_entries(extraction *x, zend_object *obj) {
  zval path;
  if (!call_own_method(obj, "phar", "getpath", &path, 0, NULL)) return false;
  if (Z_TYPE(path) != IS_STRING) {
    zval_ptr_dtor(&path);
    if (!call_own_method(obj, "phardata", "getpath", &path, 0, NULL)) return false;
  }
  if (Z_TYPE(path) == IS_STRING && Z_STRLEN(path) + 8 < kPathBytes) {
    char url[kPathBytes];
    int used = snprintf(url, sizeof url, "phar://%s/", Z_STRVAL(path));
    if (used > 0 && (size_t)used < sizeof url) phar_walk(x, url, (size_t)used, (size_t)used, 0);
  }
  zval_ptr_dtor(&path);
  return true;
}

static bool extract_to(zend_execute_data *execute_data, const tx_hook *h, const char *script, tx_block *block,
                       bool *blocked) {
  char num[32];
  tx_param dir;
  if (!arg_text(execute_data, 0, num, &dir)) return false;
  extraction x = {.h = h, .script = script, .block = block, .dir = dir.text, .dir_len = dir.len};
  bool ok = true;
  if (ZEND_CALL_NUM_ARGS(execute_data) < 2 || !judge_named(&x, ZEND_CALL_ARG(execute_data, 2))) {
    zend_object *obj = Z_OBJ(EX(This));
    ok = h->record == TX_RECORD_ZIP_EXTRACT ? zip_entries(&x, obj) : phar_entries(&x, obj);
  }
  if (ok && !x.checked) judge_entry(&x, "", 0);  /* an empty archive: the directory alone */
  *blocked = x.verdict == TX_BLOCKED;
  return ok;
}

bool tx_objects_check(zend_execute_data *execute_data, const tx_hook *h, const char *script, tx_block *block,
                      bool *blocked) {
  *blocked = false;
  switch (h->record) {
    case TX_RECORD_OPEN_FILE: return open_file(execute_data, h, script, block, blocked);
    case TX_RECORD_STREAM_COPY: return stream_copy(execute_data, h, script, block, blocked);
    case TX_RECORD_ZIP_OPEN: return zip_open(execute_data, h, script, block, blocked);
    case TX_RECORD_ZIP_EXTRACT:
    case TX_RECORD_PHAR_EXTRACT: return extract_to(execute_data, h, script, block, blocked);
    case TX_RECORD_ARGS:
    default: return true;
  }
}
