// tavo_compile_abs_regex: the one library operation the exclcomp tool uses.
// Every failure prints a fixed message and ends the process with status 255;
// a failed write removes the partial file so no damaged image is left behind.

#include "exclusion/compile_regex.h"

#include <pcre.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/pcre_image.h"

char *test_string = nullptr;

namespace {

[[noreturn]] void fail(const char *format, const char *path) {
  fprintf(stderr, format, path);
  exit(255);
}

}  // namespace

void tavo_compile_abs_regex(const char *pattern, const char *path, int anchored) {
  const char *error = nullptr;
  int error_offset = 0;
  pcre *re = pcre_compile(pattern, 0, &error, &error_offset, nullptr);
  if (re == nullptr) fail("Can't compile %s regex\n", path);

  size_t size = 0;
  if (pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size) != 0) {
    pcre_free(re);
    fail("Can't get info for %s regex\n", path);
  }

  void *copy = calloc(1, size);
  if (copy == nullptr) {
    pcre_free(re);
    fail("Can't allocate data for %s regex\n", path);
  }
  memcpy(copy, re, size);

  FILE *out = fopen(path, "wb");
  if (out == nullptr) {
    pcre_free(re);
    free(copy);
    fail("Can't write data for %s regex\n", path);
  }
  bool written = fwrite(copy, 1, size, out) == size;
  written = (fclose(out) == 0) && written;
  written = (chmod(path, 0644) == 0) && written;
  if (!written) {
    unlink(path);
    pcre_free(re);
    free(copy);
    fail("Can't write data for %s regex\n", path);
  }

  if (test_string != nullptr) {
    int options = anchored != 0 ? tavo::kExcludeAnchoredMatchOptions : tavo::kExcludeMatchOptions;
    int offsets[tavo::kPcreOffsetsSize];
    int rc = pcre_exec(re, nullptr, test_string, static_cast<int>(strlen(test_string)), 0, options,
                       offsets, tavo::kPcreOffsetsSize);
    printf(tavo::pcre_matched(rc) ? "%s match\n" : "%s no match\n", test_string);
  }

  pcre_free(re);
  free(copy);
}
