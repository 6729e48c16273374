// Internal view of the rule timing tables: the slot hash and a full reset of
// the module's state for tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavo.h"

namespace tavo {

// Slots per rule timing table (and the most ids a table holds).
inline constexpr uint32_t kCounterSlots = 1024;

// The first slot probed for id: a mix of the id's bits onto 0..1023.
uint32_t counter_start_slot(uint32_t id);

// Returns switches, tables and totals to their process-start state (all 0),
// whatever the switches say. For tests; the library itself never calls it.
void counters_reset_state();

}  // namespace tavo
