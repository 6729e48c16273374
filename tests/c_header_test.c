/* The public header is valid C99; a few calls go through the shared library. */
#include "tavo.h"

#include <stdio.h>
#include <string.h>

int main(void) {
  char out[70];
  char path[4096];
  if (tavo_itoa(255, out, 16) != 2 || strcmp(out, "ff") != 0) return 1;
  if (tavo_hex(256, out) != 3 || strcmp(out, "100") != 0) return 1;
  if (tavo_realpath_local("b.php", "/var/www/./site/", path, (int)sizeof path) == NULL) return 1;
  if (strcmp(path, "/var/www/site/b.php") != 0) return 1;
  if (test_string != NULL) return 1;
  puts("ok");
  return 0;
}
