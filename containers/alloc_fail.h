// Test-only allocation failures: a test program that links alloc_fail.c
// replaces malloc, realloc and free with versions that can be told to fail
// one coming call. Never part of the library; sanitizer builds, which bring
// their own allocator, do not build these tests.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The nth malloc (or realloc) from now returns null; 0 disarms.
void tavo_test_fail_malloc(int nth);
void tavo_test_fail_realloc(int nth);

// Blocks obtained from malloc or realloc(null, n) minus blocks freed. Only
// its change across code that allocates with malloc/realloc alone means
// anything (calloc'd blocks are not counted in, but are counted out).
long tavo_test_live_blocks(void);

#ifdef __cplusplus
}
#endif
