/*
 * tavo_log.c - the module's last-resort log lines.
 *
 * Blocks, matches and database events go to the event log (tavo_event.c).
 * What is left for PHP's own error log, with the prefix "tavo: ", is what
 * the event log cannot say itself: that an event sink could not be opened
 * or a facility is unknown. Lines may carry values from the settings
 * (commands, paths, code), so every control character and backslash in the
 * formatted text is escaped before it is written: one call is one line,
 * whatever the values hold. Lines are built in fixed stack buffers:
 * logging allocates nothing of its own.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

#define kLineBytes 1024

/* Copies src into dst (kLineBytes) with control characters, DEL and
 * backslashes escaped; cuts at a whole escape near the end. */
static void escape_line(const char *src, char *dst) {
  static const char hex[] = "0123456789abcdef";
  size_t out = 0;
  for (const unsigned char *p = (const unsigned char *)src; *p != '\0'; p++) {
    char esc[4];
    size_t n = 0;
    switch (*p) {
      case '\n': esc[0] = '\\'; esc[1] = 'n'; n = 2; break;
      case '\r': esc[0] = '\\'; esc[1] = 'r'; n = 2; break;
      case '\t': esc[0] = '\\'; esc[1] = 't'; n = 2; break;
      case '\\': esc[0] = '\\'; esc[1] = '\\'; n = 2; break;
      default:
        if (*p < 0x20 || *p == 0x7f) {
          esc[0] = '\\'; esc[1] = 'x'; esc[2] = hex[*p >> 4]; esc[3] = hex[*p & 15]; n = 4;
        } else {
          esc[0] = (char)*p; n = 1;
        }
    }
    if (out + n >= kLineBytes) break;
    memcpy(dst + out, esc, n);
    out += n;
  }
  dst[out] = '\0';
}

void tx_log(const char *format, ...) {
  char raw[kLineBytes], line[kLineBytes];
  int used = snprintf(raw, sizeof raw, "tavo: ");
  va_list ap;
  va_start(ap, format);
  vsnprintf(raw + used, sizeof raw - (size_t)used, format, ap);
  va_end(ap);
  escape_line(raw, line);
  php_log_err_with_severity(line, LOG_NOTICE);
}
