// The per-request history of hooked operations (internal view for tests).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

inline constexpr size_t kQueueCapacity = 4048;
inline constexpr uint64_t kQueueMaxEntries = 512;

// Invariants (after any init, and from process start):
//  - queue_start points into queue_area and the history string, queue_length
//    bytes with its terminator, lies in [queue_start, queue_area + 4048);
//  - queue_length == 2 * queue_entries + 1, queue_entries <= 512.
struct queue_state {
  uint64_t queue_limit;
  uint64_t queue_entries;
  uint64_t queue_other_ops;
  uint64_t queue_length;
  char *queue_start;
  uint64_t capacity;
  char queue_area[kQueueCapacity];
};
static_assert(offsetof(queue_state, queue_limit) == 0);
static_assert(offsetof(queue_state, queue_entries) == 8);
static_assert(offsetof(queue_state, queue_other_ops) == 16);
static_assert(offsetof(queue_state, queue_length) == 24);
static_assert(offsetof(queue_state, queue_start) == 32);
static_assert(offsetof(queue_state, capacity) == 40);
static_assert(offsetof(queue_state, queue_area) == 48);
static_assert(sizeof(queue_state) == 48 + 4048);

extern queue_state g_queue;

}  // namespace tavo
