/* Replaces the allocation functions of a test program (see alloc_fail.h).
 * The real work is done by the C library's own entry points. */
#include "containers/alloc_fail.h"

#include <stddef.h>

extern void *__libc_malloc(size_t n);
extern void *__libc_realloc(void *p, size_t n);
extern void __libc_free(void *p);

static struct {
  int malloc_countdown;
  int realloc_countdown;
  long live_blocks;
} g_alloc_fail;

void tavo_test_fail_malloc(int nth) { g_alloc_fail.malloc_countdown = nth; }
void tavo_test_fail_realloc(int nth) { g_alloc_fail.realloc_countdown = nth; }
long tavo_test_live_blocks(void) { return g_alloc_fail.live_blocks; }

static int fails_now(int *countdown) { return *countdown > 0 && --*countdown == 0; }

void *malloc(size_t n) {
  if (fails_now(&g_alloc_fail.malloc_countdown)) return NULL;
  void *p = __libc_malloc(n);
  if (p != NULL) ++g_alloc_fail.live_blocks;
  return p;
}

void *realloc(void *p, size_t n) {
  if (fails_now(&g_alloc_fail.realloc_countdown)) return NULL;
  void *q = __libc_realloc(p, n);
  if (p == NULL && q != NULL) ++g_alloc_fail.live_blocks;
  return q;
}

void free(void *p) {
  if (p != NULL) --g_alloc_fail.live_blocks;
  __libc_free(p);
}
