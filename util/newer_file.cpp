// Choosing between the two locations of a file (see newer_file.h). Whole
// seconds only: the writers of these files set no finer times, so a
// difference below a second is no sign of which was written last.

#include "util/newer_file.h"

#include <sys/stat.h>

namespace tavo {

file_choice newer_file(const char *first, const char *second) {
  struct stat a, b;
  const bool has_first = stat(first, &a) == 0;
  const bool has_second = stat(second, &b) == 0;
  if (has_first && has_second) return b.st_mtim.tv_sec > a.st_mtim.tv_sec ? file_choice::kSecond : file_choice::kFirst;
  if (has_first) return file_choice::kFirst;
  if (has_second) return file_choice::kSecond;
  return file_choice::kNeither;
}

}  // namespace tavo
