/*
 * tavo_event.c - the event log: one JSON object per line for every block,
 * every log-only match and every load or reload of the rule database.
 *
 * Design: events are written by the module itself, never through PHP's
 * error log (which application code can redirect with ini_set or
 * error_log()). Two sinks, either or both:
 *   - tavo.event_log: a file opened once at module start with O_APPEND
 *     (created with mode 0640). In php-fpm and Apache the module starts in
 *     the root-run master, so the file can sit in a root-owned directory
 *     the workers could not open after dropping privileges; the workers
 *     inherit the descriptor. One write() per line: O_APPEND keeps the
 *     lines of concurrent workers whole.
 *   - tavo.event_syslog: a facility name; the line goes as one datagram to
 *     the local syslog socket (/dev/log) with the tag "tavo", through the
 *     module's own socket, so a script's openlog() cannot change it.
 * With neither set, events go to syslog with the facility "user": an event
 * is never dropped silently by the configuration.
 *
 * Every value is written as a JSON string: quotes, backslashes, control
 * characters and DEL escaped, bytes that are not UTF-8 written as \u00XX,
 * so that any JSON reader takes every line. A line is built in one fixed
 * stack buffer; a value that does not fit is cut at a whole character and
 * the line stays valid. Request events (blocks, matches) are limited to
 * tavo.event_rate per second and process; the count of the dropped ones
 * goes into the next event written. Database events are never limited.
 *
 * Nothing here runs on the path of a call that no rule matched.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "SAPI.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#define kLineBytes 16384
#define kUriBytes 512
#define kCloseReserve 8   /* room kept for the closing "]}\n" and a cut mark */
#define kMinString 5      /* the shortest string put_string writes: "..." in quotes */

static struct {
  int file_fd;              /* tavo.event_log, -1 none */
  int syslog_fd;            /* datagram socket to /dev/log, -1 none */
  int facility;             /* syslog facility (LOG_USER, ...) */
  bool use_syslog;
  char host[256];
  pid_t pool_pid;           /* the pid pool[] was read for */
  char pool[128];           /* php-fpm pool of this worker, "" elsewhere */
  time_t window;            /* second of the rate limit window */
  zend_long window_count;   /* request events written in it */
  zend_long dropped;        /* request events dropped since the last one written */
  bool in_request;
} tx_ev = {.file_fd = -1, .syslog_fd = -1, .facility = LOG_USER, .use_syslog = false};

/* ---- Building a line ---------------------------------------------------- */

typedef struct line_buf {
  char text[kLineBytes];
  size_t len;
  bool full;   /* a field did not fit: the rest of the fields are left out */
} line_buf;

/* Room left for fields; kCloseReserve stays free for the closing bytes. */
static size_t room_left(const line_buf *b) {
  return sizeof b->text - kCloseReserve - b->len;
}

/* Appends s whole, or nothing and marks the line full. */
static void put_raw(line_buf *b, const char *s, size_t n) {
  if (b->full || n > room_left(b)) {
    b->full = true;
    return;
  }
  memcpy(b->text + b->len, s, n);
  b->len += n;
}

/* Appends closing bytes into the reserve (never more than kCloseReserve in
 * all). */
static void put_close(line_buf *b, const char *s, size_t n) {
  memcpy(b->text + b->len, s, n);
  b->len += n;
}

/* Length of the UTF-8 sequence at p (n bytes left), 0 when it is not one. */
static size_t utf8_len(const unsigned char *p, size_t n) {
  size_t want;
  unsigned int min;
  if (p[0] >= 0xc2 && p[0] <= 0xdf) { want = 2; min = 0x80; }
  else if ((p[0] & 0xf0) == 0xe0) { want = 3; min = 0x800; }
  else if (p[0] >= 0xf0 && p[0] <= 0xf4) { want = 4; min = 0x10000; }
  else return 0;
  if (n < want) return 0;
  unsigned int cp = p[0] & (want == 2 ? 0x1f : want == 3 ? 0x0f : 0x07);
  for (size_t i = 1; i < want; i++) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return want;
}

/* Appends s (n bytes, at most max of them) as a JSON string. A value cut
 * by max or by the line's room ends in "..." inside the quotes.
 * REQUIRES: room_left(b) >= kMinString (put_key makes sure). */
static void put_string(line_buf *b, const char *s, size_t n, size_t max) {
  static const char hex[] = "0123456789abcdef";
  b->text[b->len++] = '"';
  bool cut = n > max;
  if (cut) n = max;
  const unsigned char *p = (const unsigned char *)s;
  for (size_t i = 0; i < n;) {
    char esc[6];
    size_t in = 1, out;
    unsigned char c = p[i];
    if (c == '"' || c == '\\') { esc[0] = '\\'; esc[1] = (char)c; out = 2; }
    else if (c == '\n') { esc[0] = '\\'; esc[1] = 'n'; out = 2; }
    else if (c == '\r') { esc[0] = '\\'; esc[1] = 'r'; out = 2; }
    else if (c == '\t') { esc[0] = '\\'; esc[1] = 't'; out = 2; }
    else if (c >= 0x20 && c < 0x7f) { esc[0] = (char)c; out = 1; }
    else if (c >= 0x80 && (in = utf8_len(p + i, n - i)) != 0) { out = 0; }
    else {
      in = 1;
      memcpy(esc, "\\u00", 4);
      esc[4] = hex[c >> 4];
      esc[5] = hex[c & 15];
      out = 6;
    }
    size_t adds = out != 0 ? out : in;
    if (adds + 4 > room_left(b)) {  /* keep room for "..." and the quote */
      cut = true;
      break;
    }
    if (out != 0) memcpy(b->text + b->len, esc, out);
    else memcpy(b->text + b->len, p + i, in);
    b->len += adds;
    i += in;
  }
  if (cut) {
    memcpy(b->text + b->len, "...", 3);
    b->len += 3;
  }
  b->text[b->len++] = '"';
}

/* Appends ,"key": when the key and a short value still fit; false (and
 * the line full) when not. */
static bool put_key(line_buf *b, const char *key) {
  size_t n = strlen(key);
  if (b->full || n + 4 + kMinString + 16 > room_left(b)) {
    b->full = true;
    return false;
  }
  put_raw(b, ",\"", 2);
  put_raw(b, key, n);
  put_raw(b, "\":", 2);
  return true;
}

static void put_field(line_buf *b, const char *key, const char *value, size_t max) {
  if (!put_key(b, key)) return;
  if (value == NULL) value = "";
  put_string(b, value, strlen(value), max);
}

static void put_number(line_buf *b, const char *key, long long value) {
  char num[32];
  int n = snprintf(num, sizeof num, "%lld", value);
  if (put_key(b, key)) put_raw(b, num, (size_t)n);
}

/* "2026-12-21T03:41:00.123Z" */
static void put_time(line_buf *b) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm;
  gmtime_r(&now.tv_sec, &tm);
  char stamp[40];
  size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  snprintf(stamp + n, sizeof stamp - n, ".%03ldZ", now.tv_nsec / 1000000);
  put_raw(b, "{\"time\":\"", 9);
  put_raw(b, stamp, strlen(stamp));
  put_raw(b, "\"", 1);
}

/* The php-fpm pool of this worker, read once per process from its title
 * ("php-fpm: pool NAME"); "" elsewhere. */
static const char *pool_name(void) {
  pid_t pid = getpid();
  if (tx_ev.pool_pid == pid) return tx_ev.pool;
  tx_ev.pool_pid = pid;
  tx_ev.pool[0] = '\0';
  if (strcmp(sapi_module.name, "fpm-fcgi") != 0) return tx_ev.pool;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tx_ev.pool;
  char title[256];
  ssize_t n = read(fd, title, sizeof title - 1);
  close(fd);
  if (n <= 0) return tx_ev.pool;
  title[n] = '\0';
  static const char prefix[] = "php-fpm: pool ";
  if (strncmp(title, prefix, sizeof prefix - 1) == 0) {
    const char *name = title + sizeof prefix - 1;
    size_t len = strcspn(name, " ");
    if (len >= sizeof tx_ev.pool) len = sizeof tx_ev.pool - 1;
    memcpy(tx_ev.pool, name, len);
    tx_ev.pool[len] = '\0';
  }
  return tx_ev.pool;
}

/* The process and request fields. */
static void put_context(line_buf *b) {
  put_field(b, "host", tx_ev.host, 255);
  put_field(b, "sapi", sapi_module.name, 64);
  put_field(b, "pool", pool_name(), 127);
  put_number(b, "pid", (long long)getpid());
  put_number(b, "uid", (long long)getuid());
  const char *method = NULL;
  char *server = NULL, *uri = NULL;
  if (tx_ev.in_request) {
    method = SG(request_info).request_method;
    server = sapi_getenv((char *)"SERVER_NAME", sizeof "SERVER_NAME" - 1);
    /* The URI as the client sent it, query included; some SAPIs keep only
     * the path in request_uri. */
    uri = sapi_getenv((char *)"REQUEST_URI", sizeof "REQUEST_URI" - 1);
  }
  put_field(b, "server", server, 255);
  put_field(b, "method", method, 32);
  if (uri != NULL || !tx_ev.in_request) {
    put_field(b, "uri", uri, kUriBytes);
  } else {
    const char *path = SG(request_info).request_uri, *query = SG(request_info).query_string;
    char joined[kUriBytes + 2];
    snprintf(joined, sizeof joined, "%s%s%s", path != NULL ? path : "", query != NULL && *query ? "?" : "",
             query != NULL ? query : "");
    put_field(b, "uri", joined, kUriBytes);
  }
  if (server != NULL) efree(server);
  if (uri != NULL) efree(uri);
}

/* The values in the parameter slots, each cut to tavo.event_param_bytes;
 * with tavo.event_params=0 only their lengths. */
static void put_params(line_buf *b) {
  if (!put_key(b, tx_cfg.event_params ? "params" : "param_lengths")) return;
  put_raw(b, "[", 1);
  int pos = 0, len = 0;
  bool first = true;
  for (const char *text; (text = tavo_get_params_new(&pos, &len)) != NULL;) {
    if (room_left(b) < kMinString + 2) break;
    if (!first) put_raw(b, ",", 1);
    first = false;
    if (tx_cfg.event_params) {
      put_string(b, text, (size_t)len, (size_t)tx_cfg.event_param_bytes);
    } else {
      char num[24];
      int n = snprintf(num, sizeof num, "%d", len);
      put_raw(b, num, (size_t)n);
    }
  }
  put_close(b, "]", 1);
}

/* ---- Writing a line ----------------------------------------------------- */

static int syslog_connect(void) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  memcpy(addr.sun_path, "/dev/log", sizeof "/dev/log");
  if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* One datagram "<PRI>Mmm dd hh:mm:ss tavo[PID]: LINE"; after a failed send
 * (the syslog daemon restarted) connects again once. */
static void send_syslog(const char *line, size_t len) {
  char msg[kLineBytes + 96];
  time_t now = time(NULL);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
  int head = snprintf(msg, sizeof msg, "<%d>%s tavo[%ld]: ", tx_ev.facility | LOG_NOTICE, stamp, (long)getpid());
  if (head < 0) return;
  memcpy(msg + head, line, len);
  size_t total = (size_t)head + len;
  for (int attempt = 0; attempt < 2; attempt++) {
    if (tx_ev.syslog_fd < 0) tx_ev.syslog_fd = syslog_connect();
    if (tx_ev.syslog_fd < 0) return;
    if (send(tx_ev.syslog_fd, msg, total, MSG_NOSIGNAL) >= 0) return;
    close(tx_ev.syslog_fd);
    tx_ev.syslog_fd = -1;
  }
}

static void emit(line_buf *b) {
  put_close(b, "}", 1);
  b->text[b->len] = '\n';
  if (tx_ev.file_fd >= 0) {
    ssize_t ignored = write(tx_ev.file_fd, b->text, b->len + 1);
    (void)ignored;
  }
  if (tx_ev.use_syslog) send_syslog(b->text, b->len);
}

/* True when a request event may be written now (tavo.event_rate). */
static bool rate_allows(void) {
  if (tx_cfg.event_rate <= 0) return true;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  if (now.tv_sec != tx_ev.window) {
    tx_ev.window = now.tv_sec;
    tx_ev.window_count = 0;
  }
  if (tx_ev.window_count >= tx_cfg.event_rate) {
    tx_ev.dropped++;
    return false;
  }
  tx_ev.window_count++;
  return true;
}

static void put_dropped(line_buf *b) {
  if (tx_ev.dropped == 0) return;
  put_number(b, "dropped", (long long)tx_ev.dropped);
  tx_ev.dropped = 0;
}

void tx_event_match(const char *event, const char *function, const char *script, uint32_t rule_id,
                    const char *info) {
  if (!rate_allows()) return;
  line_buf b = {.len = 0, .full = false};
  put_time(&b);
  put_field(&b, "event", event, 32);
  put_context(&b);
  put_field(&b, "script", script, 1024);
  put_field(&b, "function", function, TX_NAME_BYTES);
  put_number(&b, "rule", rule_id);
  put_field(&b, "info", info, 256);
  put_field(&b, "action", strcmp(event, "block") == 0 ? "block" : "log", 8);
  put_field(&b, "mode", tx_cfg.log_only ? "log_only" : "block", 16);
  put_dropped(&b);
  put_params(&b);
  emit(&b);
}

void tx_event_db(const char *event, const char *form, const char *path, long long signature, int code,
                 const char *format, ...) {
  /* At every request start while nothing is loaded: limited like matches. */
  if (strcmp(event, "unchecked") == 0 && !rate_allows()) return;
  line_buf b = {.len = 0, .full = false};
  put_time(&b);
  put_field(&b, "event", event, 32);
  put_context(&b);
  if (form != NULL) put_field(&b, "database", form, 32);
  if (path != NULL) put_field(&b, "path", path, 1024);
  if (signature != 0) put_number(&b, "signature", signature);
  if (code >= 0) put_number(&b, "code", code);
  if (format != NULL) {
    char message[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    put_field(&b, "message", message, sizeof message);
  }
  put_field(&b, "mode", tx_cfg.log_only ? "log_only" : "block", 16);
  put_dropped(&b);
  emit(&b);
}

void tx_event_stats(long long requests, long long checks) {
  line_buf b = {.len = 0, .full = false};
  put_time(&b);
  put_field(&b, "event", "stats", 32);
  put_context(&b);
  put_number(&b, "requests", requests);
  put_number(&b, "checks", checks);
  put_field(&b, "mode", tx_cfg.log_only ? "log_only" : "block", 16);
  put_dropped(&b);
  emit(&b);
}

/* ---- Opening and closing ------------------------------------------------ */

static int facility_of(const char *name) {
  static const struct { const char *name; int facility; } kFacilities[] = {
      {"user", LOG_USER},     {"daemon", LOG_DAEMON}, {"authpriv", LOG_AUTHPRIV}, {"local0", LOG_LOCAL0},
      {"local1", LOG_LOCAL1}, {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3},     {"local4", LOG_LOCAL4},
      {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7},
  };
  for (size_t i = 0; i < sizeof kFacilities / sizeof kFacilities[0]; i++) {
    if (strcmp(name, kFacilities[i].name) == 0) return kFacilities[i].facility;
  }
  return -1;
}

void tx_events_open(void) {
  if (gethostname(tx_ev.host, sizeof tx_ev.host) != 0) tx_ev.host[0] = '\0';
  tx_ev.host[sizeof tx_ev.host - 1] = '\0';
  if (tx_cfg.event_log != NULL) {
    tx_ev.file_fd = open(tx_cfg.event_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (tx_ev.file_fd < 0) tx_log("cannot open the event log %s: %s", tx_cfg.event_log, strerror(errno));
  }
  if (tx_cfg.event_syslog != NULL || tx_cfg.event_log == NULL) {
    const char *name = tx_cfg.event_syslog != NULL ? tx_cfg.event_syslog : "user";
    int facility = facility_of(name);
    if (facility < 0) {
      tx_log("tavo.event_syslog=%s is not a syslog facility (user, daemon, authpriv, local0-7): user is used", name);
      facility = LOG_USER;
    }
    tx_ev.facility = facility;
    tx_ev.use_syslog = true;
    tx_ev.syslog_fd = syslog_connect();
  }
}

void tx_events_request(bool active) {
  tx_ev.in_request = active;
}

void tx_events_close(void) {
  if (tx_ev.file_fd >= 0) close(tx_ev.file_fd);
  if (tx_ev.syslog_fd >= 0) close(tx_ev.syslog_fd);
  tx_ev.file_fd = -1;
  tx_ev.syslog_fd = -1;
  tx_ev.use_syslog = false;
  tx_ev.dropped = 0;
  tx_ev.window_count = 0;
}
