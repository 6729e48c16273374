/*
 * tavo_stats.c - what one process did, told once when it ends.
 *
 * Design: with tavo.stats=1 every process that served requests writes one
 * "stats" event at module end with the request starts it checked and the
 * operations (hooked calls, includes, evals) it checked, so that a log-only
 * run can say how much was looked at beside what matched. The counts are
 * two plain increments (request start, tx_check); nothing else runs on
 * those paths. php-fpm workers reach module end when they stop gracefully
 * (SIGQUIT to the master, or pm.max_requests), not when they are killed.
 */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php_tavo.h"

tx_stats_counts tx_stats = {.requests = 0, .checks = 0};

void tx_stats_process_end(void) {
  if (!tx_cfg.stats || (tx_stats.requests == 0 && tx_stats.checks == 0)) return;
  tx_event_stats(tx_stats.requests, tx_stats.checks);
}
