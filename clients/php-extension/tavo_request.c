/*
 * tavo_request.c - the start of a request: the library's request-start
 * steps and the request-start check.
 *
 * Order: request statistics, history, request data (method, URI, query
 * string), server variables (once per process), the current script, then the request's own
 * parameters in the slots, then the check. The slots still hold the last
 * hooked call of the previous request; they are cleared and refilled
 * with this request's data: the script's name first (rules match it as the
 * first parameter), then the values of the query string, the posted form
 * and the cookies, in that order, as many as the ten slots take (arrays
 * joined as for a call).
 *
 * A blocking verdict ends the request before its script runs, unless
 * tavo.request_start_log_only or tavo.log_only asks only for the event:
 * request start cannot end a request itself (a failed request start takes
 * some servers' worker down), so the verdict waits in tx_request.pending
 * for the compile hook, which ends the request when the script is about to
 * be compiled.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include <pthread.h>

#include "SAPI.h"
#include "php_variables.h"

static struct {
  uint32_t start_rule;  /* rule of the request-start verdict, 0 when none */
  bool has_pending;     /* pending holds a block the script must not outlive */
  bool env_read;        /* this process's server variables are in the library */
  bool fork_hooked;     /* a forked child reads them again */
  tx_block pending;
} tx_request = {.start_rule = 0, .has_pending = false, .env_read = false, .fork_hooked = false};

static void env_stale_in_child(void) { tx_request.env_read = false; }

/* The server variables the library keeps come from the process
 * environment, which is the same at every request start of a process: PHP
 * undoes a script's putenv() when its request ends, and a php-fpm pool's
 * clear_env and env[] apply when the worker starts. So they are read once
 * per process (a forked child reads them again), not per request, which
 * saved a list rebuilt from the whole environment on every request. */
static void read_server_env_once(void) {
  if (tx_request.env_read) return;
  if (!tx_request.fork_hooked) {
    pthread_atfork(NULL, NULL, env_stale_in_child);
    tx_request.fork_hooked = true;
  }
  tavo_init_global_server();
  tx_request.env_read = true;
}

/* Adds "NAME=value" to the request part of the prepared buffer (cut to
 * the entry's 4095 bytes, as the library would cut it). name_len is
 * strlen(name). */
static void add_request_data(const char *name, size_t name_len, const char *value) {
  if (value == NULL) return;
  char entry[4096];
  size_t value_len = strnlen(value, sizeof entry - 2 - name_len);
  memcpy(entry, name, name_len);
  entry[name_len] = '=';
  memcpy(entry + name_len + 1, value, value_len);
  entry[name_len + 1 + value_len] = '\0';
  tavo_add_prepared_buffer_req_data(entry);
}

/* The slots: the script's name, then the values of the request. */
static void record_request_params(const char *script) {
  tavo_free_func_params_new();
  tavo_add_func_param_new(script != NULL ? script : "", script != NULL ? strlen(script) : 0);
  int used = 1;
  static const int tracks[] = {TRACK_VARS_GET, TRACK_VARS_POST, TRACK_VARS_COOKIE};
  tx_text_buf buf;
  for (size_t t = 0; t < sizeof tracks / sizeof tracks[0] && used < TX_SLOTS; t++) {
    zval *vars = &PG(http_globals)[tracks[t]];
    if (Z_TYPE_P(vars) != IS_ARRAY) continue;
    zval *v;
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(vars), v) {
      if (used == TX_SLOTS) break;
      size_t len;
      const char *text = tx_value_text(v, &buf, &len);
      tavo_add_func_param_new(text, len);
      used++;
    } ZEND_HASH_FOREACH_END();
  }
}

static void request_start_check(const char *script) {
  check_result r;
  tavo_check_chain_rinit(&r, tx_cfg.log_only ? 1 : 0, tx_cfg.min_level, tx_cfg.group, script);
  if (r.status == TAVO_STATUS_VERDICT && r.action == TAVO_ACTION_BLOCK &&
      tavo_result_action(&r, TAVO_ACTION_BLOCK) != 0) {
    const char *info = r.info != NULL ? (const char *)r.info : "";
    tx_request.start_rule = r.rule_id;
    if (tx_cfg.log_only || tx_cfg.request_log_only) {
      tx_event_match("log_only", "request", script, r.rule_id, info);
    } else {
      tx_event_match("block", "request", script, r.rule_id, info);
      tx_request.pending.rule_id = r.rule_id;
      snprintf(tx_request.pending.info, sizeof tx_request.pending.info, "%s", info);
      tx_request.has_pending = true;
    }
  }
  if (tx_cfg.malware_dir != NULL && tavo_precheck_params_for_inclusion_rinit(script)) {
    tx_event_match("danger_mark", "request", script, 0, "the script carries a danger mark");
  }
}

void tx_request_start(void) {
  tx_request.start_rule = 0;
  tx_request.has_pending = false;
  tx_script_request_start();

  tavo_packets_stats_rinit();
  tavo_queue_buffer_init(8);
  tavo_clear_prepared_buffer();
  add_request_data("REQUEST_METHOD", sizeof "REQUEST_METHOD" - 1, SG(request_info).request_method);
  add_request_data("REQUEST_URI", sizeof "REQUEST_URI" - 1, SG(request_info).request_uri);
  add_request_data("QUERY_STRING", sizeof "QUERY_STRING" - 1, SG(request_info).query_string);
  tavo_fix_prepared_buffer();
  read_server_env_once();
  tavo_reset_logger_rce();

  const char *name = tx_cfg.script_override != NULL ? tx_cfg.script_override : SG(request_info).path_translated;
  const char *script = name != NULL ? tx_script_token(name, strlen(name)) : NULL;
  if (script != NULL) tavo_set_cur_php_fname(script, NULL, 0);
  record_request_params(script);

  if (!tx_db_loaded(NULL)) {
    tx_event_db("unchecked", NULL, NULL, 0, -1, "no rule database is loaded: %s runs unchecked",
                script != NULL ? script : "this request");
    return;
  }
  if (script != NULL) request_start_check(script);
}

void tx_request_forget_env(void) { tx_request.env_read = false; }

void tx_request_skip(void) {
  tx_request.start_rule = 0;
  tx_request.has_pending = false;
}

const tx_block *tx_request_take_block(void) {
  if (!tx_request.has_pending) return NULL;
  tx_request.has_pending = false;
  return &tx_request.pending;
}

uint32_t tx_request_start_rule(void) {
  return tx_request.start_rule;
}
