// The RCE log mode: one flag per thread, 0 when a thread starts. The
// parameter check sets it on a hit of a pattern marked for RCE logging; only
// the caller clears it. The mode is on exactly when the flag equals 1.

#include "tavo.h"

namespace {

thread_local int t_rce_logger_flag = 0;

}  // namespace

void tavo_reset_logger_rce(void) { t_rce_logger_flag = 0; }

void tavo_set_logger_rce(void) { t_rce_logger_flag = 1; }

int tavo_is_rce_logger_log_mode(void) { return t_rce_logger_flag == 1 ? 1 : 0; }
