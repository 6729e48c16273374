/*
 * tavo_params.c - the text of a PHP value as the library's parameter slots
 * hold it, and the conversion of a call's arguments before the check.
 *
 * Design: every value keeps its position in the slots. Strings go as they
 * are, numbers as the text PHP turns them into, true as "1", false and null empty. An array
 * is joined into one text: a list (a command and its arguments for
 * proc_open) with spaces, string keys ("Header" => "value" for mail) as
 * "key: value\r\n" lines; nested arrays are joined the same way in place,
 * to kMaxDepth levels. Anything else (resources, objects without a string
 * form) is empty. For the data of a write (tx_param_text) an array reads as
 * PHP writes it: its pieces back to back (a nested array as "Array"), or
 * the fields of a CSV line as fputcsv writes them (enclosed where PHP
 * encloses them, with the delimiter between them); a memory or
 * temporary stream given as data reads as the bytes it holds, found in
 * place (nothing is read from it, so its position stays). A stream in any
 * other place (fwrite's handle) reads as the name it was opened by.
 *
 * An object with __toString could give one text to the check and another
 * to the function. So before the check, each argument that is an object
 * where the function takes a string is converted once (zval_try_get_string,
 * as the function's own parameter parsing would) and the string replaces
 * the argument in the call frame: the original handler receives exactly
 * the checked text. Objects inside arrays are converted the same way in a
 * separated copy of the array.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "SAPI.h"
#include "main/php_memory_streams.h"
#include "zend_interfaces.h"

#define kMaxDepth 4

/* A text being joined: buf holds cap bytes, used of them are taken. */
typedef struct join_buf {
  char *buf;
  size_t cap;
  size_t used;
} join_buf;

/* Appends len bytes of s to j, cutting at its end; keeps room for a
 * terminator. */
static void append(join_buf *j, const char *s, size_t len) {
  size_t room = j->cap - 1 - j->used;
  if (len > room) len = room;
  memcpy(j->buf + j->used, s, len);
  j->used += len;
  j->buf[j->used] = '\0';
}

/* The text of a scalar or a string: its bytes (the zval's own string, or
 * num, 32 bytes) and its length; NULL for anything else. */
static const char *scalar_text(zval *v, char *num, size_t *len) {
  switch (Z_TYPE_P(v)) {
    case IS_STRING: *len = Z_STRLEN_P(v); return Z_STRVAL_P(v);
    case IS_LONG: *len = (size_t)snprintf(num, 32, ZEND_LONG_FMT, Z_LVAL_P(v)); return num;
    case IS_DOUBLE: {
      /* As PHP writes a float as a string (the precision setting), so that
       * the text is the one a string parameter receives. */
      zend_string *s = zend_double_to_str(Z_DVAL_P(v));
      *len = ZSTR_LEN(s) < 31 ? ZSTR_LEN(s) : 31;
      memcpy(num, ZSTR_VAL(s), *len);
      num[*len] = '\0';
      zend_string_release(s);
      return num;
    }
    case IS_TRUE: *len = 1; return "1";
    case IS_FALSE: case IS_NULL: case IS_UNDEF: *len = 0; return "";
    default: return NULL;
  }
}

static void join_array(HashTable *ht, join_buf *j, int depth) {
  char num[32];
  zend_string *key;
  zval *v;
  bool first = true;
  ZEND_HASH_FOREACH_STR_KEY_VAL(ht, key, v) {
    ZVAL_DEREF(v);
    size_t len = 0;
    const char *text = scalar_text(v, num, &len);
    if (text == NULL && Z_TYPE_P(v) != IS_ARRAY) continue;
    if (key != NULL) {
      append(j, ZSTR_VAL(key), ZSTR_LEN(key));
      append(j, ": ", 2);
    } else if (depth == 0 ? j->used > 0 : !first) {  /* a nested list follows its own separator */
      append(j, " ", 1);
    }
    first = false;
    if (text != NULL) {
      append(j, text, len);
    } else if (depth < kMaxDepth && !GC_IS_RECURSIVE(Z_ARRVAL_P(v))) {
      GC_TRY_PROTECT_RECURSION(Z_ARRVAL_P(v));
      join_array(Z_ARRVAL_P(v), j, depth + 1);
      GC_TRY_UNPROTECT_RECURSION(Z_ARRVAL_P(v));
    }
    if (key != NULL) append(j, "\r\n", 2);
  } ZEND_HASH_FOREACH_END();
}

const char *tx_value_text(zval *v, tx_text_buf *buf, size_t *len) {
  ZVAL_DEREF(v);
  const char *text = scalar_text(v, buf->num, len);
  if (text != NULL) return text;
  if (Z_TYPE_P(v) == IS_ARRAY) {
    join_buf j = {.buf = buf->joined, .cap = sizeof buf->joined, .used = 0};
    buf->joined[0] = '\0';
    join_array(Z_ARRVAL_P(v), &j, 0);
    *len = j.used;
    return buf->joined;
  }
  *len = 0;
  return "";
}

/* Joins the pieces of ht as PHP writes them: each value's string form
 * (a nested array reads "Array", as PHP converts it), back to back. */
static void join_pieces(HashTable *ht, join_buf *j) {
  char num[32];
  zval *v;
  ZEND_HASH_FOREACH_VAL(ht, v) {
    ZVAL_DEREF(v);
    size_t len = 0;
    const char *text = scalar_text(v, num, &len);
    if (text != NULL) {
      append(j, text, len);
    } else if (Z_TYPE_P(v) == IS_ARRAY) {
      append(j, "Array", 5);
    }
  } ZEND_HASH_FOREACH_END();
}

/* Appends one CSV field as fputcsv writes it: enclosed when it holds the
 * delimiter, the enclosure, the escape character, a space, a tab or a
 * line break, with each enclosure character inside doubled unless the
 * escape character comes before it. */
static void append_csv_field(join_buf *j, const char *text, size_t len, const tx_csv *csv) {
  bool enclose = false;
  for (size_t i = 0; i < len && !enclose; i++) {
    char c = text[i];
    enclose = c == csv->delimiter || c == csv->enclosure || (csv->escape >= 0 && c == (char)csv->escape) ||
              c == '\n' || c == '\r' || c == '\t' || c == ' ';
  }
  if (!enclose) {
    append(j, text, len);
    return;
  }
  append(j, &csv->enclosure, 1);
  bool escaped = false;
  for (size_t i = 0; i < len; i++) {
    char c = text[i];
    if (csv->escape >= 0 && c == (char)csv->escape) {
      escaped = true;
    } else if (!escaped && c == csv->enclosure) {
      append(j, &csv->enclosure, 1);
    } else {
      escaped = false;
    }
    append(j, &c, 1);
  }
  append(j, &csv->enclosure, 1);
}

/* Joins the fields of ht as fputcsv writes them, the delimiter between
 * them (the line's end left out). */
static void join_csv(HashTable *ht, join_buf *j, const tx_csv *csv) {
  char num[32];
  zval *v;
  bool first = true;
  ZEND_HASH_FOREACH_VAL(ht, v) {
    ZVAL_DEREF(v);
    if (!first) append(j, &csv->delimiter, 1);
    first = false;
    size_t len = 0;
    const char *text = scalar_text(v, num, &len);
    if (text == NULL && Z_TYPE_P(v) == IS_ARRAY) {
      text = "Array";
      len = 5;
    }
    if (text != NULL) append_csv_field(j, text, len, csv);
  } ZEND_HASH_FOREACH_END();
}

/* The memory stream inside a temporary stream: the temporary stream's
 * state begins with the stream that holds its bytes (a memory stream until
 * it grows past its limit and moves to a file). */
static php_stream *temp_inner(php_stream *stream) {
  php_stream *const *inner = stream->abstract;
  return inner != NULL ? *inner : NULL;
}

const char *tx_stream_memory_text(php_stream *stream, zend_long at_offset, size_t *len) {
  *len = 0;
  if (stream == NULL) return NULL;
  php_stream *held = stream;
  if (stream->orig_path != NULL && strcasecmp(stream->orig_path, "php://input") == 0 &&
      SG(request_info).request_body != NULL) {
    held = SG(request_info).request_body;  /* what php://input reads, from the input stream's position */
  }
  if (held->ops == &php_stream_temp_ops) held = temp_inner(held);
  if (held == NULL || held->ops != &php_stream_memory_ops) return NULL;
  zend_string *data = php_stream_memory_get_buffer(held);
  if (data == NULL) return "";
  zend_off_t from = at_offset >= 0 ? at_offset : stream->position;
  size_t at = from < 0 ? 0 : (size_t)from;
  if (at > ZSTR_LEN(data)) at = ZSTR_LEN(data);
  *len = ZSTR_LEN(data) - at;
  return ZSTR_VAL(data) + at;
}

const char *tx_param_text(zval *v, tx_join join, const tx_csv *csv, char *space, size_t room, size_t *used, char *num,
                          size_t *len) {
  ZVAL_DEREF(v);
  const char *text = scalar_text(v, num, len);
  if (text != NULL) return text;
  if (Z_TYPE_P(v) == IS_ARRAY && room > 0) {
    join_buf j = {.buf = space, .cap = room, .used = 0};
    space[0] = '\0';
    if (join == TX_JOIN_CSV && csv != NULL) {
      join_csv(Z_ARRVAL_P(v), &j, csv);
    } else if (join == TX_JOIN_DATA) {
      join_pieces(Z_ARRVAL_P(v), &j);
    } else {
      join_array(Z_ARRVAL_P(v), &j, 0);
    }
    *len = j.used;
    *used += j.used + 1;
    return space;
  }
  if (Z_TYPE_P(v) == IS_RESOURCE) {
    php_stream *stream = (php_stream *)zend_fetch_resource2(Z_RES_P(v), NULL, php_file_le_stream(),
                                                            php_file_le_pstream());
    if (join == TX_JOIN_DATA) {
      text = tx_stream_memory_text(stream, -1, len);
      if (text != NULL) return text;
    } else if (stream != NULL && stream->orig_path != NULL) {
      /* A stream written to or read from (fwrite's handle): the name it
       * was opened by, so that the rules see which file a write goes to. */
      *len = strlen(stream->orig_path);
      return stream->orig_path;
    }
  }
  *len = 0;
  return "";
}

/* True when the function's parameter arg (0-based) accepts a string, or
 * the function takes any value there (no type information). */
static bool takes_string(const zend_function *fn, uint32_t arg) {
  if (fn->common.arg_info == NULL) return true;
  uint32_t n = fn->common.num_args;
  if (arg >= n) {
    if (!(fn->common.fn_flags & ZEND_ACC_VARIADIC)) return false;
    arg = n;  /* the variadic parameter's information follows the others */
  }
  zend_type type = fn->common.arg_info[arg].type;
  if (!ZEND_TYPE_IS_SET(type)) return true;
  return (ZEND_TYPE_FULL_MASK(type) & (MAY_BE_STRING | MAY_BE_ARRAY)) != 0 && !ZEND_TYPE_IS_COMPLEX(type);
}

/* True when ht holds an object, to kMaxDepth levels of nesting. */
static bool has_object(HashTable *ht, int depth) {
  zval *item;
  ZEND_HASH_FOREACH_VAL(ht, item) {
    ZVAL_DEREF(item);
    if (Z_TYPE_P(item) == IS_OBJECT) return true;
    if (Z_TYPE_P(item) == IS_ARRAY && depth < kMaxDepth && !GC_IS_RECURSIVE(Z_ARRVAL_P(item)) &&
        has_object(Z_ARRVAL_P(item), depth + 1)) {
      return true;
    }
  } ZEND_HASH_FOREACH_END();
  return false;
}

/* Replaces, in a separated copy of the array in v, every object with a
 * string form by that string (nested arrays too). */
static bool convert_array(zval *v, int depth) {
  zval *item;
  if (!has_object(Z_ARRVAL_P(v), depth)) return true;
  SEPARATE_ARRAY(v);
  ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(v), item) {
    ZVAL_DEREF(item);
    if (Z_TYPE_P(item) == IS_OBJECT && zend_class_implements_interface(Z_OBJCE_P(item), zend_ce_stringable)) {
      zend_string *s = zval_try_get_string(item);
      if (s == NULL) return false;
      zval_ptr_dtor(item);
      ZVAL_STR(item, s);
    } else if (Z_TYPE_P(item) == IS_ARRAY && depth < kMaxDepth && !GC_IS_RECURSIVE(Z_ARRVAL_P(item))) {
      if (!convert_array(item, depth + 1)) return false;
    }
  } ZEND_HASH_FOREACH_END();
  return true;
}

bool tx_convert_arg(zend_execute_data *execute_data, uint32_t arg) {
  zval *v = ZEND_CALL_ARG(execute_data, arg + 1);
  if (Z_ISREF_P(v)) return true;  /* by-reference parameters are the function's outputs */
  if (Z_TYPE_P(v) == IS_ARRAY) return convert_array(v, 0);
  if (Z_TYPE_P(v) != IS_OBJECT || !takes_string(execute_data->func, arg)) return true;
  /* Only objects that can be strings: anything else the function itself
   * refuses. */
  if (!zend_class_implements_interface(Z_OBJCE_P(v), zend_ce_stringable)) return true;
  zend_string *s = zval_try_get_string(v);
  if (s == NULL) return false;
  zval_ptr_dtor(v);
  ZVAL_STR(v, s);
  return true;
}
