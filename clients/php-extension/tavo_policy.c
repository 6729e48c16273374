/*
 * tavo_policy.c - the policy file: settings per site, chosen at request
 * start.
 *
 * Format (tavo.policy; one entry a line; "#" starts a comment line):
 *   server NAME [KEY=VALUE ...]     the request's SERVER_NAME is NAME
 *                                   (letter case ignored)
 *   docroot PATH [KEY=VALUE ...]    the request's DOCUMENT_ROOT is PATH or
 *                                   lies below it (whole path components)
 * Keys: group=N, min_level=N, log_only=0|1, application=NAME (an
 * application whitelist name; "-" for the system whitelist). A key left
 * out keeps the pool's (ini) value. A server entry wins over docroot
 * entries; among docroot entries the longest path wins; among equal ones,
 * the first. A line the module cannot read is an event and is left out;
 * the rest of the file still applies.
 *
 * The file is read at module start and again, like the rule database, at
 * most once per tavo.reload_interval seconds when its identity (device,
 * inode, size, time) changed. A change of application reloads the
 * database with that application's whitelist, so sites of one php-fpm pool
 * should share one application.
 *
 * Without a policy file a request start costs one test here.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "SAPI.h"

#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#define kMaxEntries 256
#define kMatchBytes 512
#define kAppBytes 128

typedef enum entry_kind { kServer = 0, kDocroot = 1 } entry_kind;

typedef struct policy_entry {
  entry_kind kind;
  bool has_group, has_min_level, has_log_only, has_app;
  int group;
  int min_level;
  bool log_only;
  size_t match_len;
  char match[kMatchBytes];   /* server name, or path without a trailing "/" */
  char app[kAppBytes];       /* "" for the system whitelist */
} policy_entry;

static struct {
  policy_entry *entries;     /* persistent, count of them */
  int count;
  bool loaded;               /* a policy file is in force */
  bool applied;              /* an entry's values may be in force: put the ini values back without one */
  bool exists;               /* identity of the file read */
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
  bool have_checked;
  struct timespec last_check; /* monotonic time of the last identity check */
} tx_pol = {.entries = NULL, .count = 0, .loaded = false};

static void take_identity(struct stat *st, bool exists) {
  tx_pol.exists = exists;
  tx_pol.dev = exists ? st->st_dev : 0;
  tx_pol.ino = exists ? st->st_ino : 0;
  tx_pol.size = exists ? st->st_size : 0;
  tx_pol.mtime = exists ? st->st_mtim : (struct timespec){0, 0};
}

/* Reads one "KEY=VALUE"; false when the key or the value is not known. */
static bool parse_setting(policy_entry *e, const char *word) {
  const char *eq = strchr(word, '=');
  if (eq == NULL || eq[1] == '\0') return false;
  size_t key_len = (size_t)(eq - word);
  const char *value = eq + 1;
  char *end;
  if (key_len == 5 && strncmp(word, "group", 5) == 0) {
    long v = strtol(value, &end, 10);
    if (*end != '\0') return false;
    e->has_group = true;
    e->group = (int)v;
  } else if (key_len == 9 && strncmp(word, "min_level", 9) == 0) {
    long v = strtol(value, &end, 10);
    if (*end != '\0') return false;
    e->has_min_level = true;
    e->min_level = (int)v;
  } else if (key_len == 8 && strncmp(word, "log_only", 8) == 0) {
    if (strcmp(value, "0") != 0 && strcmp(value, "1") != 0) return false;
    e->has_log_only = true;
    e->log_only = value[0] == '1';
  } else if (key_len == 11 && strncmp(word, "application", 11) == 0) {
    if (strlen(value) >= sizeof e->app || strchr(value, '/') != NULL) return false;
    e->has_app = true;
    snprintf(e->app, sizeof e->app, "%s", strcmp(value, "-") == 0 ? "" : value);
  } else {
    return false;
  }
  return true;
}

/* Reads one line into e; false (with the reason in *why) when it cannot. */
static bool parse_line(char *line, policy_entry *e, const char **why) {
  *e = (policy_entry){.kind = kServer};
  char *save = NULL;
  char *kind = strtok_r(line, " \t", &save);
  char *match = strtok_r(NULL, " \t", &save);
  if (kind == NULL || match == NULL) {
    *why = "an entry is \"server NAME\" or \"docroot PATH\" and settings";
    return false;
  }
  if (strcmp(kind, "server") == 0) {
    e->kind = kServer;
  } else if (strcmp(kind, "docroot") == 0 && match[0] == '/') {
    e->kind = kDocroot;
  } else {
    *why = "an entry starts with server NAME or docroot /PATH";
    return false;
  }
  size_t len = strlen(match);
  while (e->kind == kDocroot && len > 1 && match[len - 1] == '/') len--;
  if (len >= sizeof e->match) {
    *why = "the name or path is too long";
    return false;
  }
  memcpy(e->match, match, len);
  e->match[len] = '\0';
  e->match_len = len;
  for (char *word; (word = strtok_r(NULL, " \t", &save)) != NULL;) {
    if (!parse_setting(e, word)) {
      *why = "a setting is not group=N, min_level=N, log_only=0|1 or application=NAME";
      return false;
    }
  }
  return true;
}

void tx_policy_load(void) {
  tx_policy_shutdown();
  if (tx_cfg.policy == NULL) return;
  struct stat st;
  FILE *f = fopen(tx_cfg.policy, "re");
  if (f == NULL || fstat(fileno(f), &st) != 0) {
    take_identity(&st, false);
    if (f != NULL) fclose(f);
    tx_event_db("policy_failed", NULL, tx_cfg.policy, 0, -1, "the policy file cannot be read: the pool's settings apply");
    return;
  }
  take_identity(&st, true);
  tx_pol.entries = pecalloc(kMaxEntries, sizeof *tx_pol.entries, 1);
  tx_pol.loaded = true;
  char line[2048];
  int number = 0, skipped = 0;
  while (fgets(line, sizeof line, f) != NULL) {
    number++;
    line[strcspn(line, "\r\n")] = '\0';
    const char *p = line + strspn(line, " \t");
    if (*p == '\0' || *p == '#') continue;
    const char *why = NULL;
    if (tx_pol.count == kMaxEntries) {
      why = "more entries than the module keeps (256)";
    } else if (parse_line(line, &tx_pol.entries[tx_pol.count], &why)) {
      tx_pol.count++;
      continue;
    }
    skipped++;
    tx_event_db("policy_line", NULL, tx_cfg.policy, 0, number, "line left out: %s", why);
  }
  fclose(f);
  tx_event_db("policy", NULL, tx_cfg.policy, 0, -1, "%d entries, %d lines left out", tx_pol.count, skipped);
}

void tx_policy_maybe_reload(void) {
  if (tx_cfg.policy == NULL) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  long long elapsed = (long long)(now.tv_sec - tx_pol.last_check.tv_sec) * 1000000000LL +
                      (now.tv_nsec - tx_pol.last_check.tv_nsec);
  if (tx_pol.have_checked && elapsed < (long long)tx_cfg.reload_interval * 1000000000LL) return;
  tx_pol.have_checked = true;
  tx_pol.last_check = now;
  struct stat st;
  bool exists = stat(tx_cfg.policy, &st) == 0;
  if (exists == tx_pol.exists &&
      (!exists || (st.st_dev == tx_pol.dev && st.st_ino == tx_pol.ino && st.st_size == tx_pol.size &&
                   st.st_mtim.tv_sec == tx_pol.mtime.tv_sec && st.st_mtim.tv_nsec == tx_pol.mtime.tv_nsec))) {
    return;
  }
  tx_policy_load();
}

/* True when path is prefix or lies below it. */
static bool below(const char *path, size_t path_len, const policy_entry *e) {
  if (e->match_len == 1) return path[0] == '/';  /* "/" */
  return path_len >= e->match_len && memcmp(path, e->match, e->match_len) == 0 &&
         (path[e->match_len] == '\0' || path[e->match_len] == '/');
}

static const policy_entry *choose(const char *server, const char *docroot) {
  const policy_entry *best = NULL;
  size_t docroot_len = docroot != NULL ? strlen(docroot) : 0;
  for (int i = 0; i < tx_pol.count; i++) {
    const policy_entry *e = &tx_pol.entries[i];
    if (e->kind == kServer) {
      if (server != NULL && strcasecmp(server, e->match) == 0) return e;
    } else if (docroot != NULL && below(docroot, docroot_len, e) &&
               (best == NULL || e->match_len > best->match_len)) {
      best = e;
    }
  }
  return best;
}

bool tx_policy_apply(void) {
  if (!tx_pol.loaded) {
    if (!tx_pol.applied) return false;
    tx_pol.applied = false;
    return tx_settings_set_site(tx_settings_site_base());
  }
  tx_pol.applied = true;
  char *server = sapi_getenv((char *)"SERVER_NAME", sizeof "SERVER_NAME" - 1);
  char *docroot = sapi_getenv((char *)"DOCUMENT_ROOT", sizeof "DOCUMENT_ROOT" - 1);
  const policy_entry *e = choose(server, docroot);
  if (server != NULL) efree(server);
  if (docroot != NULL) efree(docroot);
  tx_site_settings site = *tx_settings_site_base();
  if (e != NULL) {
    if (e->has_group) site.group = e->group;
    if (e->has_min_level) site.min_level = e->min_level;
    if (e->has_log_only) site.log_only = e->log_only;
    if (e->has_app) site.app_name = e->app[0] != '\0' ? e->app : NULL;
  }
  return tx_settings_set_site(&site);
}

void tx_policy_shutdown(void) {
  if (tx_pol.entries != NULL) pefree(tx_pol.entries, 1);
  tx_pol.entries = NULL;
  tx_pol.count = 0;
  tx_pol.loaded = false;
}
