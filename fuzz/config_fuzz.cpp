// Fuzz target "config": reading the internal configuration file
// (tavo_read_internal_config) and looking keys up (tavo_get_config_key).
//
// Input: the file. Every line's text before its first "=", trimmed, is
// looked up (the key the reader should have stored), and so are the empty
// key and one that is absent; each value found is read to its end. The file
// is read twice in a row (the second read replaces the first map) and then
// released.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tavo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

namespace {

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

void look_up(const std::string &key) {
  const char *value = tavo_get_config_key(key.c_str());
  if (value != nullptr) fuzz::note(strlen(value) < 40 ? value : "(long value)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::MemFile file("config");
  file.set(data, size);
  tavo_read_internal_config(file.path());
  tavo_read_internal_config(file.path());
  std::string_view text(reinterpret_cast<const char *>(data), size);
  int lookups = 0;
  for (size_t at = 0; at < text.size() && lookups < 200; ++lookups) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = trimmed(line.substr(0, eq));
    if (key.find('\0') == std::string::npos) look_up(key);
  }
  look_up("");
  look_up("no such key in any file");
  tavo_free_internal_config();
  if (tavo_get_config_key("") != nullptr) abort();  // released
  return 0;
}
