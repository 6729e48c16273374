// Cost of the library's part of a request start, step by step, as the PHP
// module runs it at the start of every request (before the request-start
// check, which needs a rule database and is measured by the verdict
// benchmarks), against the raw work it cannot avoid, in one run:
//   BM_StatsRinit         tavo_packets_stats_rinit
//   BM_QueueInit          tavo_queue_buffer_init
//   BM_ClearPrepared      tavo_clear_prepared_buffer
//   BM_RequestData        the three request data entries (method, URI,
//                         query string) added and the buffer fixed
//   BM_ServerEnv          tavo_init_global_server over this process's
//                         environment plus 20 web-server-like variables
//   BM_RequestParams      the slots cleared and filled with the script and
//                         three request values
//   BM_RequestStart       all of the above in the module's order
//   BM_CopyBaseline       copying the same request data and values into
//                         fixed buffers once: what the steps must do at least
// Ratio: RequestStart / CopyBaseline; each step's share of RequestStart.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "tavo.h"

namespace {

constexpr char kMethod[] = "REQUEST_METHOD=GET";
constexpr char kUri[] = "REQUEST_URI=/files.php?page=2&sort=name";
constexpr char kQuery[] = "QUERY_STRING=page=2&sort=name";
constexpr char kScript[] = "/srv/www/site/files.php";
constexpr const char *kValues[] = {"2", "name", "0123456789abcdef"};

// The variables a web server or php-fpm pool typically leaves in a
// worker's environment, among them kept server variables.
void add_server_like_environment() {
  static const char *const names[] = {"SERVER_NAME", "SERVER_ADDR", "SERVER_PORT", "REMOTE_ADDR", "REMOTE_PORT",
                                      "DOCUMENT_ROOT", "SCRIPT_FILENAME", "SCRIPT_NAME", "HTTP_HOST",
                                      "HTTP_USER_AGENT", "HTTP_ACCEPT", "HTTP_COOKIE", "HTTP_REFERER",
                                      "SERVER_SOFTWARE", "SERVER_PROTOCOL", "GATEWAY_INTERFACE", "PATH_INFO",
                                      "CONTENT_TYPE", "CONTENT_LENGTH", "HTTPS"};
  for (const char *name : names) setenv(name, "a typical value of some forty bytes, more or less", 1);
}

void stats_rinit() { tavo_packets_stats_rinit(); }
void queue_init() { tavo_queue_buffer_init(8); }
void clear_prepared() { tavo_clear_prepared_buffer(); }
void request_data() {
  tavo_restore_buffer_for_dynamic();
  tavo_clear_prepared_buffer();
  tavo_add_prepared_buffer_req_data(kMethod);
  tavo_add_prepared_buffer_req_data(kUri);
  tavo_add_prepared_buffer_req_data(kQuery);
  tavo_fix_prepared_buffer();
}
void server_env() { tavo_init_global_server(); }
void request_params() {
  tavo_free_func_params_new();
  tavo_add_func_param_new(kScript, sizeof kScript - 1);
  for (const char *v : kValues) tavo_add_func_param_new(v, strlen(v));
}

void BM_StatsRinit(benchmark::State &state) {
  for (auto _ : state) stats_rinit();
}
void BM_QueueInit(benchmark::State &state) {
  for (auto _ : state) queue_init();
}
void BM_ClearPrepared(benchmark::State &state) {
  for (auto _ : state) clear_prepared();
}
// Includes the clear: entries cannot be added again without it.
void BM_RequestData(benchmark::State &state) {
  for (auto _ : state) request_data();
}
void BM_ServerEnv(benchmark::State &state) {
  add_server_like_environment();
  for (auto _ : state) server_env();
  tavo_clean_global_server();
}
void BM_RequestParams(benchmark::State &state) {
  for (auto _ : state) request_params();
}
void BM_RequestStart(benchmark::State &state) {
  add_server_like_environment();
  for (auto _ : state) {
    stats_rinit();
    queue_init();
    request_data();
    server_env();
    tavo_reset_logger_rce();
    request_params();
  }
  tavo_clean_global_server();
}

// The same strings copied once into buffers of the same kinds.
void BM_CopyBaseline(benchmark::State &state) {
  static char entries[3][4096];
  static char slots[4][1036];
  const char *data[] = {kMethod, kUri, kQuery};
  for (auto _ : state) {
    for (int i = 0; i < 3; i++) memcpy(entries[i], data[i], strlen(data[i]) + 1);
    memcpy(slots[0], kScript, sizeof kScript);
    for (int i = 0; i < 3; i++) memcpy(slots[i + 1], kValues[i], strlen(kValues[i]) + 1);
    benchmark::DoNotOptimize(entries);
    benchmark::DoNotOptimize(slots);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_StatsRinit);
BENCHMARK(BM_QueueInit);
BENCHMARK(BM_ClearPrepared);
BENCHMARK(BM_RequestData);
BENCHMARK(BM_ServerEnv);
BENCHMARK(BM_RequestParams);
BENCHMARK(BM_RequestStart);
BENCHMARK(BM_CopyBaseline);

}  // namespace
