/*
 * tavo_check.c - the checks of one operation and what a block does.
 *
 * Design: every hooked operation (a function or method call, an include,
 * an eval) goes through tx_check once its parameters are in the slots:
 *   1. the operation's letter goes into the history first, so that a check
 *      that marks "the newest letter" marks this operation;
 *   2. tavo_param_check (its hit upper-cases that letter);
 *   3. tavo_pd_database_check with the operation's entry (pattern
 *      database) or tavo_check_chain (rules dump) on a private writable
 *      copy of the checked value;
 *   4. a rule verdict blocks, unless tavo.log_only (then it is only an
 *      event); while the RCE logger flag is on, an internal verdict is an
 *      event too. A call no rule matched is never one.
 * What a block does is tavo.block_action: a warning and false (the
 * default), TavoBlockedError (an Error: applications can catch and log
 * it), or the end of the request with 403.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

#include "SAPI.h"
#include "main/php_output.h"
#include "zend_exceptions.h"

#include <unistd.h>

#define kValueStack 4096

zend_class_entry *tx_blocked_error_ce;

static const char *rule_info(const check_result *r) {
  return r->info != NULL ? (const char *)r->info : "";
}

tx_verdict tx_check_record(const tx_hook *h, const char *value, size_t len, const char *script, bool first,
                           tx_block *block) {
  if (script != NULL && first) tavo_set_cur_php_fname(script, NULL, 0);

  /* The check may change the value in place: hand it a private copy. */
  char stack_copy[kValueStack];
  char *copy = len < sizeof stack_copy ? stack_copy : emalloc(len + 1);
  memcpy(copy, value, len);
  copy[len] = '\0';

  char letter = (char)h->info[0];
  char mark = letter;
  if (first) {
    tx_stats.checks++;
    tavo_queue_buffer_add(letter);
  }
  tavo_reset_logger_rce();  /* the flag reflects this operation's parameters only */
  tavo_param_check(&mark, NULL, tavo_get_params_flags((const char *)h->info));
  if (mark != letter) tavo_queue_buffer_uppercase_last();
  check_result r;
  int log_mode = tx_cfg.log_only ? 1 : 0;
  if (h->entry != NULL) {
    tavo_pd_database_check(&r, h->entry, copy, len, log_mode, tx_cfg.min_level, tx_cfg.group);
  } else {
    tavo_check_chain(NULL, &r, log_mode, h->db_name, copy, len, tx_cfg.min_level, tx_cfg.group);
  }
  if (copy != stack_copy) efree(copy);

  if (r.status != TAVO_STATUS_VERDICT) return TX_PASSED;
  if (r.action == TAVO_ACTION_BLOCK && tavo_result_action(&r, TAVO_ACTION_BLOCK) != 0) {
    if (tx_cfg.log_only) {
      tx_event_match("log_only", h->db_name, script, r.rule_id, rule_info(&r));
      return TX_MATCHED;
    }
    tx_event_match("block", h->db_name, script, r.rule_id, rule_info(&r));
    block->rule_id = r.rule_id;
    snprintf(block->info, sizeof block->info, "%s", rule_info(&r));
    return TX_BLOCKED;
  }
  /* Log mode answers every call no rule matched with TAVO_ACTION_LOG_ONLY:
   * that is no event. An internal verdict is one while the RCE logger flag
   * is on. */
  if (r.action != TAVO_ACTION_LOG_ONLY && tavo_is_rce_logger_log_mode()) {
    tx_event_match("rce_log", h->db_name, script, r.rule_id, rule_info(&r));
  }
  return TX_PASSED;
}

bool tx_check(const tx_hook *h, const char *value, size_t len, const char *script, tx_block *block) {
  return tx_check_record(h, value, len, script, true, block) == TX_BLOCKED;
}

static bool web_sapi(void) {
  return strcmp(sapi_module.name, "cli") != 0 && strcmp(sapi_module.name, "phpdbg") != 0 &&
         strcmp(sapi_module.name, "embed") != 0;
}

void tx_end_request(const char *what, const tx_block *block) {
  if (web_sapi()) {
    /* What the script printed so far is still buffered unless the headers
     * went out: it goes, and the answer is a plain 403. Otherwise the
     * status cannot change any more; the request still ends here. */
    if (!SG(headers_sent)) {
      php_output_discard_all();
      SG(sapi_headers).http_response_code = 403;
      sapi_header_line ctr = {.line = "Content-Type: text/plain", .line_len = sizeof "Content-Type: text/plain" - 1};
      sapi_header_op(SAPI_HEADER_REPLACE, &ctr);
    }
    static const char body[] = "Forbidden\n";
    php_output_write(body, sizeof body - 1);
  } else {
    char line[512];
    int n = snprintf(line, sizeof line, "tavo: %s blocked by rule %u (%s); the script ends\n", what,
                     block->rule_id, block->info);
    if (n > 0) {
      ssize_t ignored = write(STDERR_FILENO, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
      (void)ignored;
    }
    EG(exit_status) = 1;
  }
  zend_bailout();
}

void tx_block_call(const char *what, const tx_block *block, bool constructor) {
  tx_block_mode mode = tx_cfg.block_mode;
  if (constructor && mode == TX_BLOCK_WARNING) mode = TX_BLOCK_THROW;
  switch (mode) {
    case TX_BLOCK_THROW:
      zend_throw_exception_ex(tx_blocked_error_ce, (zend_long)block->rule_id, "%s(): blocked by rule %u (%s)", what,
                              block->rule_id, block->info);
      return;
    case TX_BLOCK_END:
      tx_end_request(what, block);
    case TX_BLOCK_WARNING:
    default:
      php_error_docref(NULL, E_WARNING, "blocked by rule %u (%s)", block->rule_id, block->info);
      return;
  }
}
