/* Replaces the allocation functions of a test program (see alloc_inject.h).
 * The real work is done by the C library's own entry points, which the
 * library's code, the C library itself (stdio, realpath, strdup) and the
 * other libraries in the process (Hyperscan, PCRE) all reach through these. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "tests/support/alloc_inject.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern void *__libc_malloc(size_t n);
extern void *__libc_calloc(size_t n, size_t size);
extern void *__libc_realloc(void *p, size_t n);
extern void *__libc_memalign(size_t alignment, size_t n);
extern void __libc_free(void *p);

static struct {
  long fail_at;  /* allocation number that fails; 0 none */
  long count;    /* allocations since the arm */
  long calls;    /* calls of any replaced function since the arm */
  int counting;
  int fired;
  long live;
} g_inject;

void tavo_inject_arm(long nth) {
  g_inject.fail_at = nth;
  g_inject.count = 0;
  g_inject.calls = 0;
  g_inject.fired = 0;
  g_inject.counting = 1;
}

long tavo_inject_disarm(void) {
  g_inject.counting = 0;
  g_inject.fail_at = 0;
  return g_inject.count;
}

long tavo_inject_calls(void) { return g_inject.calls; }

int tavo_inject_fired(void) { return g_inject.fired; }

long tavo_inject_live_blocks(void) { return g_inject.live; }

/* Counts one allocation; true when it is the one to fail. */
static int fails_now(void) {
  if (!g_inject.counting) return 0;
  ++g_inject.calls;
  if (++g_inject.count != g_inject.fail_at) return 0;
  g_inject.fired = 1;
  errno = ENOMEM;
  return 1;
}

void *malloc(size_t n) {
  if (fails_now()) return NULL;
  void *p = __libc_malloc(n);
  if (p != NULL) ++g_inject.live;
  return p;
}

void *calloc(size_t n, size_t size) {
  if (fails_now()) return NULL;
  void *p = __libc_calloc(n, size);
  if (p != NULL) ++g_inject.live;
  return p;
}

void *realloc(void *p, size_t n) {
  if (p != NULL && n == 0) {
    free(p);
    return NULL;
  }
  if (fails_now()) return NULL;
  void *q = __libc_realloc(p, n);
  if (p == NULL && q != NULL) ++g_inject.live;
  return q;
}

int posix_memalign(void **out, size_t alignment, size_t n) {
  if (fails_now()) return ENOMEM;
  void *p = __libc_memalign(alignment, n);
  if (p == NULL) return ENOMEM;
  ++g_inject.live;
  *out = p;
  return 0;
}

void *aligned_alloc(size_t alignment, size_t n) {
  if (fails_now()) return NULL;
  void *p = __libc_memalign(alignment, n);
  if (p != NULL) ++g_inject.live;
  return p;
}

void *memalign(size_t alignment, size_t n) { return aligned_alloc(alignment, n); }

void free(void *p) {
  if (g_inject.counting) ++g_inject.calls;
  if (p != NULL) --g_inject.live;
  __libc_free(p);
}
