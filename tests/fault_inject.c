/* Preloaded into a child process to make one allocation or library call
 * fail on request, so that the tool's failure paths can be driven from
 * outside:
 *   TAVO_FAIL_CALLOC_SIZE=N   calloc of exactly N bytes returns null
 *   TAVO_FAIL_PCRE_FULLINFO=1 pcre_fullinfo returns an error
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

extern void *__libc_calloc(size_t n, size_t size);

void *calloc(size_t n, size_t size) {
  static long fail_size = -1;
  if (fail_size < 0) {
    const char *v = getenv("TAVO_FAIL_CALLOC_SIZE");
    fail_size = v != NULL ? atol(v) : 0;
  }
  if (fail_size > 0 && n * size == (size_t)fail_size) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(n, size);
}

int pcre_fullinfo(const void *code, const void *extra, int what, void *where) {
  const char *v = getenv("TAVO_FAIL_PCRE_FULLINFO");
  if (v != NULL && v[0] == '1') return -4; /* PCRE_ERROR_BADMAGIC */
  int (*real)(const void *, const void *, int, void *) =
      (int (*)(const void *, const void *, int, void *))dlsym(RTLD_NEXT, "pcre_fullinfo");
  return real(code, extra, what, where);
}
