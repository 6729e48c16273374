// The module's internal configuration file: "key = value" lines read into
// one process-wide map from key to value string. Keys and values are
// trimmed; a line without "=" is ignored; the library gives no key a
// meaning.
//
// Reading again releases the map of the earlier read first, so that a
// module that reads twice without freeing does not lose that memory. The
// value strings of the earlier read are invalid from then on, as they would
// be after a free.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "containers/typed_map.h"
#include "tavo.h"

namespace {

// Lines longer than this minus one are taken as several lines.
constexpr int kLineBufferSize = 30000;

typed_map g_config = {};

// Stores one "key=value" line; lines without "=" are skipped.
void store_line(char *line) {
  if (line[0] == '\0' || line[0] == '\n') return;
  char *eq = nullptr;
  for (char *p = line; p < line + kLineBufferSize - 1 && *p != '\0' && *p != '\n'; ++p) {
    if (*p == '=') {
      eq = p;
      break;
    }
  }
  if (eq == nullptr) return;
  *eq = '\0';
  char *key = tavo_my_strtrim(line);
  char *value = tavo_my_strtrim(eq + 1);
  if (key != nullptr && value != nullptr) {
    map_remove_(&g_config.header, key);
    map_set_(&g_config.header, key, value, static_cast<int>(strlen(value) + 1));
  }
  free(key);
  free(value);
}

}  // namespace

void tavo_read_internal_config(const char *path) {
  tavo_free_internal_config();
  FILE *in = fopen(path, "r");
  if (in == nullptr) return;
  char line[kLineBufferSize] = {};
  while (fgets(line, sizeof line, in) != nullptr) store_line(line);
  fclose(in);
}

const char *tavo_get_config_key(const char *key) {
  return static_cast<const char *>(tavo::typed_map_get(&g_config, key));
}

void tavo_free_internal_config(void) {
  if (tavo::typed_map_is_zero(&g_config)) return;
  map_deinit_(&g_config.header);
  memset(&g_config, 0, sizeof g_config);
}
