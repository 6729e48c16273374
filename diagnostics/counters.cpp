// Per-rule timing tables and the two running totals.
//
// Design: two tables of the same shape, each 1024 counter_entry slots keyed
// by rule id with open addressing (linear probing upwards, wrapping), plus a
// list of pointers to the slots in use in the order their ids were first
// counted, so that readers see a stable, insertion-ordered sequence.
//
// Invariants:
//  - A slot is empty exactly when its rule_id is 0; ids are never removed
//    except by a reset, which clears the whole table and list.
//  - items[0 .. item_count-1] point at distinct non-empty slots of the same
//    table, and every non-empty slot appears there once.
//  - While item_count < kCounterSlots there is at least one empty slot, so a
//    probe always ends; a full table refuses before probing.
//
// The hot path (a disabled counter) is two tests on the switches; an enabled
// add reads CLOCK_MONOTONIC once and never allocates. No locks: the caller
// counts from one thread at a time.

#include "diagnostics/counters.h"

#include <time.h>

#include <cstring>

// counter_entry, as the caller reads it (little-endian, natural alignment):
// OFFSET | SIZE | FIELD   | MEANING
//      0 |    4 | rule_id | counted key, 0 for an empty slot
//      4 |    4 | padding |
//      8 |    8 | total   | nanoseconds accumulated
static_assert(offsetof(counter_entry, rule_id) == 0);
static_assert(offsetof(counter_entry, total) == 8);
static_assert(sizeof(counter_entry) == 4 + 4 + 8);

namespace {

using tavo::kCounterSlots;

struct counter_table {
  counter_entry slots[kCounterSlots];
  counter_entry *items[kCounterSlots];
  int item_count;
};

// All of this module's state: zero at process start.
struct counter_state {
  int counter_enabled;
  int counter_active;
  int64_t global_counter;
  int64_t global_counter_in_pd;
  counter_table rule_counters;
  counter_table dbg_counters;
};

counter_state g_counters;

inline bool counting_on() { return g_counters.counter_enabled != 0 && g_counters.counter_active != 0; }

uint64_t monotonic_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void clear_table(counter_table &t) {
  memset(t.slots, 0, sizeof t.slots);
  memset(t.items, 0, sizeof t.items);
  t.item_count = 0;
}

// Adds the time since start under id in t. Returns 1 counted (or counting
// off), 0 when the table is full.
int add_time(counter_table &t, uint32_t id, uint64_t start) {
  if (!counting_on()) return 1;
  if (t.item_count >= static_cast<int>(kCounterSlots)) return 0;
  // Id 0 marks an empty slot and cannot be stored: counting it would append
  // the same still-empty slot to the item list again and again.
  if (id == 0) return 1;
  uint64_t now = monotonic_now();
  uint32_t slot = tavo::counter_start_slot(id);
  for (;;) {
    counter_entry &e = t.slots[slot];
    if (e.rule_id == id) {
      e.total += now - start;
      return 1;
    }
    if (e.rule_id == 0) {
      e.rule_id = id;
      t.items[t.item_count++] = &e;
      e.total += now - start;
      return 1;
    }
    slot = (slot + 1) & (kCounterSlots - 1);
  }
}

counter_entry *item_at(const counter_table &t, int pos) {
  if (!counting_on() || pos < 0 || pos >= t.item_count) return nullptr;
  return t.items[pos];
}

counter_entry *iterate(const counter_table &t, int *pos) {
  if (pos == nullptr) return nullptr;
  counter_entry *e = item_at(t, *pos);
  if (e != nullptr) ++*pos;
  return e;
}

}  // namespace

namespace tavo {

uint32_t counter_start_slot(uint32_t id) {
  uint32_t f = id ^ ((id >> 16) - 0x5128012Du);
  uint32_t g = f ^ 0xFED3AED7u;
  return ((f ^ 0x000F0750u) + 6u * ((g >> 8) & (g + 0x1FFu) & 0x1FFu)) & 0x3FFu;
}

void counters_reset_state() { memset(&g_counters, 0, sizeof g_counters); }

}  // namespace tavo

void tavo_counter_saver_set_active(int enabled, int active) {
  g_counters.counter_enabled = enabled;
  g_counters.counter_active = active;
}

int tavo_counter_saver_is_active(void) { return counting_on() ? 1 : 0; }

void tavo_counter_saver_reset(void) {
  if (!counting_on()) return;
  g_counters.global_counter = 0;
  g_counters.global_counter_in_pd = 0;
  clear_table(g_counters.rule_counters);
  clear_table(g_counters.dbg_counters);
}

void tavo_counter_saver_savetimer(uint64_t *stamp) {
  if (!counting_on() || stamp == nullptr) return;
  *stamp = monotonic_now();
}

uint64_t tavo_counter_saver_savetimer_alltime(uint64_t *stamp) {
  uint64_t now = monotonic_now();
  if (stamp != nullptr) *stamp = now;
  return now;
}

uint64_t tavo_counter_saver_get_differ(uint64_t start) {
  uint64_t now = monotonic_now();
  return start > now ? 0 : now - start;
}

int tavo_counter_saver_add_rule(uint32_t rule_id, uint64_t start) {
  return add_time(g_counters.rule_counters, rule_id, start);
}

int tavo_dbgcounter_saver_add_rule(uint32_t rule_id, uint64_t start) {
  return add_time(g_counters.dbg_counters, rule_id, start);
}

void tavo_counter_saver_add_pd(uint64_t *stamp) {
  if (!counting_on() || stamp == nullptr) return;
  uint64_t now = monotonic_now();
  g_counters.global_counter_in_pd += static_cast<int64_t>(now - *stamp);
  *stamp = now;
}

void tavo_counter_saver_add_script(uint64_t *stamp) {
  if (!counting_on() || stamp == nullptr) return;
  uint64_t now = monotonic_now();
  g_counters.global_counter += static_cast<int64_t>(now - *stamp);
  *stamp = now;
}

counter_entry *tavo_counter_saver_iterate(int *pos) { return iterate(g_counters.rule_counters, pos); }

counter_entry *tavo_counter_saver_index(int pos) { return item_at(g_counters.rule_counters, pos); }

counter_entry *tavo_dbgcounter_saver_iterate(int *pos) { return iterate(g_counters.dbg_counters, pos); }

counter_entry *tavo_dbgcounter_saver_index(int pos) { return item_at(g_counters.dbg_counters, pos); }

int tavo_counter_saver_get_items(void) { return g_counters.rule_counters.item_count; }

int tavo_dbgcounter_saver_get_items(void) { return g_counters.dbg_counters.item_count; }

int64_t tavo_counter_saver_global_counter_get(void) { return g_counters.global_counter; }

int64_t tavo_counter_saver_global_counter_in_pd_get(void) { return g_counters.global_counter_in_pd; }
