/*
 * tavo_args.c - the arguments of a hooked call as the text its records
 * hold.
 *
 * Design: most arguments are strings and are taken in place. The others go
 * through tx_param_text, with the way the hooked name writes its data
 * (kParamShapes): file_put_contents' data and fputcsv's fields as PHP
 * writes them, mail's extra headers marked as header lines for the pieces
 * of long values (tavo_record.c), and fprintf's and vfprintf's second
 * parameter as the text they write, formatted by sprintf and vsprintf
 * (the formatted string is PHP's allocation, the size of the one the write
 * makes itself). Arrays are joined into one process-wide space; nothing
 * else is allocated.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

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

void tx_args_shape(tx_hook *h) {
  h->data_arg = -1;
  h->delim_arg = -1;
  h->header_arg = -1;
  h->format_with = NULL;
  for (size_t i = 0; i < sizeof kParamShapes / sizeof kParamShapes[0]; i++) {
    if (strcmp(h->name, kParamShapes[i].name) == 0) {
      h->data_arg = kParamShapes[i].data_arg;
      h->delim_arg = kParamShapes[i].delim_arg;
      h->header_arg = kParamShapes[i].header_arg;
      h->format_with = kParamShapes[i].format_with;
    }
  }
}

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
  if (h->format_with == NULL || argc < 2) return true;
  zend_function *fn = zend_hash_str_find_ptr(CG(function_table), h->format_with, strlen(h->format_with));
  if (fn == NULL) return true;
  zend_call_known_function(fn, NULL, NULL, out, argc - 1, ZEND_CALL_ARG(execute_data, 2), NULL);
  if (EG(exception) != NULL) {
    zval_ptr_dtor(out);
    ZVAL_UNDEF(out);
    return false;
  }
  return true;
}

int tx_args_read(zend_execute_data *execute_data, const tx_hook *h, tx_param *params, char (*num)[32],
                       zval *formatted) {
  ZVAL_UNDEF(formatted);
  uint32_t argc = ZEND_CALL_NUM_ARGS(execute_data);
  if (argc > TX_SLOTS) argc = TX_SLOTS;
  for (uint32_t i = 0; i < argc; i++) {
    if (!tx_convert_arg(execute_data, i)) return -1;
  }
  if (h->format_with != NULL && !format_text(execute_data, h, formatted)) return -1;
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
