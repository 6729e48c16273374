// Test-only: counts calls of malloc, calloc, realloc and free (of a
// non-null block) made while counting is on (see alloc_count.c).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Switches counting on (resetting the count) or off.
void tavo_test_count_allocations(int on);
// Calls counted since counting was last switched on.
long tavo_test_allocation_calls(void);

#ifdef __cplusplus
}
#endif
