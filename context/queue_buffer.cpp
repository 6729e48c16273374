// The queue buffer: one letter per hooked operation of the request, newest
// first, each followed by "|" ("c|b|a|" after a, b, c).
//
// The string sits at the end of a fixed 4048-byte area and grows towards
// its start, so recording a letter costs two byte writes and reading the
// history costs nothing. When fewer than two bytes remain before the
// string, it is moved back to end at the area's last byte; with at most
// 512 letters (1025 bytes) there is then always room. A repeated letter is
// folded (not recorded) until queue_limit other operations came between.
//
// The state starts out as an empty, initialised history with limit 0, so
// that the operations are safe even before the caller's first init.

#include "context/queue_buffer.h"

#include <cctype>
#include <cstring>

#include "tavo.h"

namespace tavo {

constinit queue_state g_queue = {
    0, 0, 0, 1, &g_queue.queue_area[kQueueCapacity - 1], kQueueCapacity, {},
};

namespace {

// Moves the history string so that it ends at the area's last byte.
void move_to_end() {
  char *end_start = g_queue.queue_area + kQueueCapacity - g_queue.queue_length;
  memmove(end_start, g_queue.queue_start, g_queue.queue_length);
  g_queue.queue_start = end_start;
}

}  // namespace

}  // namespace tavo

using tavo::g_queue;

void tavo_queue_buffer_init(uint64_t limit) {
  g_queue.queue_limit = limit;
  g_queue.capacity = tavo::kQueueCapacity;
  g_queue.queue_start = &g_queue.queue_area[tavo::kQueueCapacity - 1];
  *g_queue.queue_start = '\0';
  g_queue.queue_other_ops = 0;
  g_queue.queue_entries = 0;
  g_queue.queue_length = 1;
}

void tavo_queue_buffer_anyop(void) { g_queue.queue_other_ops += 1; }

void tavo_queue_buffer_add(char letter) {
  if (letter == g_queue.queue_start[0] && g_queue.queue_other_ops < g_queue.queue_limit) {
    g_queue.queue_other_ops = 0;
    return;
  }
  if (g_queue.queue_entries >= tavo::kQueueMaxEntries) {
    // Drop the oldest "x|": the terminator moves two bytes towards the start.
    g_queue.queue_length -= 2;
    g_queue.queue_start[g_queue.queue_length - 1] = '\0';
  } else {
    g_queue.queue_entries += 1;
  }
  if (g_queue.queue_start - g_queue.queue_area < 2) tavo::move_to_end();
  g_queue.queue_start -= 2;
  g_queue.queue_length += 2;
  g_queue.queue_other_ops = 0;
  g_queue.queue_start[0] = letter;
  g_queue.queue_start[1] = '|';
}

const char *tavo_queue_buffer_string(void) { return g_queue.queue_start; }

uint64_t tavo_queue_buffer_string_len(void) {
  return g_queue.queue_length == 0 ? 0 : g_queue.queue_length - 1;
}

void tavo_queue_buffer_uppercase_last(void) {
  if (g_queue.queue_length == 0) return;
  *g_queue.queue_start = static_cast<char>(toupper(static_cast<unsigned char>(*g_queue.queue_start)));
}
