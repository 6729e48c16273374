// The current PHP script and its whitelist entry.
//
// Setting a name copies it (cut to 4095 bytes) into static storage, cuts it
// down to the file path and looks the cut name up in the whitelist map. A
// name equal to the stored one is skipped unless forced; since the stored
// name is the cut one, a name that the cut changes is processed again on
// every call. Names beginning with "[" (PHP's internal pseudo-files) never
// become the current script. Nothing here allocates.

#include "context/current_script.h"

#include <cstdint>
#include <cstring>

#include "containers/typed_map.h"
#include "tavo.h"
#include "util/path.h"

namespace tavo {

constinit current_script g_script{};

namespace {

void clear_script() {
  g_script.script_name[0] = '\0';
  g_script.script_name_len = 0;
  g_script.script_token = nullptr;
  g_script.script_whitelist = nullptr;
}

// An absolute name is kept in its lexical normal form ("." and ".."
// folded, repeated "/" collapsed), so that whitelist entries, exclusions and
// directory rules judge the file the name denotes, not its spelling:
// "/usr/share/php/../../../var/www/x.php" is /var/www/x.php. A name whose
// normal form does not fit stays as given.
void normalise_absolute(char *name) {
  if (name[0] != '/' || normal_path_length(name) != SIZE_MAX) return;
  char normal[kPathMax];
  if (tavo_resolve_path(name, normal) != nullptr) strcpy(name, normal);
}

}  // namespace

void set_current_script(const char *name, void *whitelists, int force) {
  if (name == nullptr) {
    clear_script();
    return;
  }
  if (name[0] == '[') {
    if (force != 0 && g_script.script_name[0] != '\0') clear_script();
    return;
  }
  if (force == 0 && g_script.script_name[0] != '\0' && strcmp(name, g_script.script_name) == 0) return;
  g_script.script_token = name;
  size_t n = strnlen(name, kScriptNameSize - 1);
  memcpy(g_script.script_name, name, n);
  g_script.script_name[n] = '\0';
  tavo_extract_correct_php_script_name(g_script.script_name);
  normalise_absolute(g_script.script_name);
  g_script.script_name_len = strlen(g_script.script_name);
  g_script.script_whitelist =
      whitelists != nullptr ? typed_map_get_pointer(whitelists, g_script.script_name) : nullptr;
}

}  // namespace tavo

using tavo::g_script;

void tavo_free_cur_php_fname(void) {
  g_script.script_name[0] = '\0';
  g_script.script_name_len = 0;
  g_script.script_token = nullptr;
}

const char *tavo_get_cur_php_fname(void) { return g_script.script_name; }
