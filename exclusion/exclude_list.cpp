// Loading the compiled exclusion pattern.
//
// The file holds a PCRE 8 saved-pattern image, used in place as a compiled
// pattern: nothing is compiled, converted or studied here. The modification
// time is stamped before the read, so a load that fails is not tried again
// until the file's time moves forward.
//
// A file read while exclcomp is still writing it, or damaged later, can still
// begin with PCRE's magic number. pcre_exec trusts the image's header, so
// before the bytes become the loaded pattern the header is checked against
// the file length (see is_whole_pattern_image); a file that fails the check
// is dropped exactly like a short read.

#include "exclusion/exclude_list.h"

#include <pcre.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exclusion/paths.h"
#include "util/pcre_image.h"

tavo_timestamp stat_rgx_time = {0, 0};

namespace {

struct exclude_list_state {
  void *pattern = nullptr;
  int option = 1;
};

exclude_list_state g_exclude;

int64_t stamp_ns(int64_t seconds, int64_t nanoseconds) {
  return seconds * 1000000000 + nanoseconds;
}

void drop_pattern() {
  free(g_exclude.pattern);
  g_exclude.pattern = nullptr;
}

}  // namespace

namespace tavo {

const void *loaded_exclude_pattern() { return g_exclude.pattern; }

bool exclude_check_enabled() { return g_exclude.option != 0; }

}  // namespace tavo

void tavo_load_exclude_list(const char * /*unused*/) {
  struct stat st;
  if (stat(tavo::kCompiledPatternPath, &st) != 0) return;
  if (st.st_size <= 0) return;
  int64_t mtime = stamp_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (mtime <= stamp_ns(stat_rgx_time.tv_sec, stat_rgx_time.tv_nsec)) return;
  stat_rgx_time.tv_sec = st.st_mtim.tv_sec;
  stat_rgx_time.tv_nsec = st.st_mtim.tv_nsec;

  drop_pattern();
  size_t size = static_cast<size_t>(st.st_size);
  void *buffer = calloc(1, size);
  if (buffer == nullptr) return;
  FILE *in = fopen(tavo::kCompiledPatternPath, "rb");
  if (in == nullptr) {
    free(buffer);
    return;
  }
  bool whole = fread(buffer, 1, size, in) == size;
  fclose(in);
  if (!whole || !tavo::is_whole_pattern_image(buffer, size)) {
    free(buffer);
    return;
  }
  g_exclude.pattern = buffer;
}

void tavo_free_exclude_list(void) { drop_pattern(); }

void tavo_set_exclude_list_opt(int option) { g_exclude.option = option; }

