/* Test-only allocation counter: a test program that links this file gets
 * malloc, calloc, realloc and free that count their calls while armed and
 * forward to the C library's own entry points. Never part of the library;
 * sanitizer builds, which bring their own allocator, do not build it. */
#include "engine/alloc_count.h"

#include <stddef.h>

extern void *__libc_malloc(size_t n);
extern void *__libc_calloc(size_t n, size_t size);
extern void *__libc_realloc(void *p, size_t n);
extern void __libc_free(void *p);

static struct {
  int armed;
  long calls;
} g_count;

void tavo_test_count_allocations(int on) {
  g_count.armed = on;
  if (on) g_count.calls = 0;
}
long tavo_test_allocation_calls(void) { return g_count.calls; }

void *malloc(size_t n) {
  if (g_count.armed) ++g_count.calls;
  return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
  if (g_count.armed) ++g_count.calls;
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
  if (g_count.armed) ++g_count.calls;
  return __libc_realloc(p, n);
}
void free(void *p) {
  if (g_count.armed && p != NULL) ++g_count.calls;
  __libc_free(p);
}
