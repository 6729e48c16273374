// Test-only allocation failure injection over whole load/free cycles: a
// test program that links alloc_inject.c has its malloc, calloc, realloc,
// posix_memalign, aligned_alloc and free replaced by versions that count
// every allocation and can fail the nth one. Never part of the library;
// sanitizer builds, which bring their own allocator, do not build it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Starts counting allocations from 0; the nth from now (1 = the next)
// returns null, and only that one; 0 fails none.
void tavo_inject_arm(long nth);

// Stops failing and counting; returns the number of allocations made since
// the last arm (the failed one included).
long tavo_inject_disarm(void);

// True when the armed failure has happened.
int tavo_inject_fired(void);

// Blocks allocated minus blocks freed since the program started; its
// change across a cycle is the number of blocks the cycle leaked.
long tavo_inject_live_blocks(void);

#ifdef __cplusplus
}
#endif
