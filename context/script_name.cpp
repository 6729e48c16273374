// Cutting a PHP script name down to its file path.
//
// PHP names code run from an evaluated string after the file that ran it:
// "/var/www/a.php(12) : eval()'d code". The name is cut at its first ":";
// then, when what remains ends in a run of " ", "(", ")" and digits that
// starts with "(" and does not cover all of it, the run is cut off too.

#include <cstring>

#include "tavo.h"

namespace {

bool in_tail_set(char c) { return c == ' ' || c == '(' || c == ')' || (c >= '0' && c <= '9'); }

}  // namespace

void tavo_extract_correct_php_script_name(char *name) {
  char *colon = strchr(name, ':');
  if (colon == nullptr) return;
  *colon = '\0';
  size_t len = static_cast<size_t>(colon - name);
  size_t run_start = len;
  while (run_start > 0 && in_tail_set(name[run_start - 1])) --run_start;
  if (run_start == len || run_start == 0) return;  // empty, no run, or run is everything
  if (name[run_start] == '(') name[run_start] = '\0';
}
