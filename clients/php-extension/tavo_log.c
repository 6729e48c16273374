/*
 * tavo_log.c - the module's log lines.
 *
 * Every line goes to PHP's own error log with the prefix "tavo: ", so that
 * blocks, log-only verdicts, reloads and load failures land where the
 * administrator already looks. Lines are built in a fixed stack buffer:
 * logging allocates nothing of its own.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

void tx_log(const char *format, ...) {
  char line[1024];
  int used = snprintf(line, sizeof line, "tavo: ");
  va_list ap;
  va_start(ap, format);
  vsnprintf(line + used, sizeof line - (size_t)used, format, ap);
  va_end(ap);
  php_log_err_with_severity(line, LOG_NOTICE);
}
