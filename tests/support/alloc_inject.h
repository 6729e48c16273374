// Test-only allocator shim: a test program that links alloc_inject.c has
// its malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign and
// free replaced by versions that count every call, can fail the nth
// allocation, and keep a count of live blocks. The one shim of every test
// that watches allocations (failure injection over load/free cycles, no
// allocation on the per-call paths, containers that survive a failed
// allocation). Never part of the library; sanitizer builds, which bring
// their own allocator, do not build it.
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

// Calls of any replaced function (allocations and frees, null included)
// since the last arm, counted until the next disarm.
long tavo_inject_calls(void);

// True when the armed failure has happened.
int tavo_inject_fired(void);

// Blocks allocated minus blocks freed since the program started; its
// change across a cycle is the number of blocks the cycle leaked.
long tavo_inject_live_blocks(void);

#ifdef __cplusplus
}
#endif
