// Request statistics: packets sent (per request and in all), request starts
// and connections. Plain process-wide counters without locks; the caller
// updates them from one thread at a time. Only the per-request packet count
// is ever cleared, at each request start.

#include "diagnostics/packet_stats.h"

#include <cstring>

namespace {

// Indexed by the statistics id of tavo_packets_stats_by_id.
enum stats_id { kSentInRequest = 0, kSentInAll = 1, kRequestStarts = 2, kConnections = 3, kStatsCount = 4 };

// All of this module's state: zero at process start.
struct packet_stats_state {
  uint64_t counters[kStatsCount];
};

packet_stats_state g_stats;

}  // namespace

namespace tavo {

void packet_stats_reset_state() { memset(&g_stats, 0, sizeof g_stats); }

}  // namespace tavo

void tavo_packets_stats_rinit(void) {
  g_stats.counters[kRequestStarts] += 1;
  g_stats.counters[kSentInRequest] = 0;
}

void tavo_packets_stats_new_sent(void) {
  g_stats.counters[kSentInRequest] += 1;
  g_stats.counters[kSentInAll] += 1;
}

uint64_t tavo_packets_stats_get_rinit_cnt(void) { return g_stats.counters[kRequestStarts]; }

uint64_t tavo_packets_stats_by_id(int id) {
  if (id < 0 || id >= kStatsCount) return 0;
  return g_stats.counters[id];
}

void tavo_connections_stats_new_conn(void) { g_stats.counters[kConnections] += 1; }

uint64_t tavo_connections_stats_get_total(void) { return g_stats.counters[kConnections]; }
