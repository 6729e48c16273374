// The exclusion check: does any parameter value of the current hooked call,
// read as a file path relative to the current script's directory, match the
// administrator's combined pattern? Compiles and allocates nothing; its two
// path buffers live on the stack.

#include <pcre.h>

#include <cstdint>
#include <cstring>

#include "context/current_script.h"
#include "context/param_slots.h"
#include "exclusion/compile_regex.h"
#include "exclusion/exclude_list.h"
#include "util/path.h"
#include "util/pcre_image.h"

namespace {

// The directory of the current script: its name cut at the last "/" ("/"
// when the name holds none; "" for a script directly under the root).
void script_base_dir(char *out) {
  const char *name = tavo::g_script.script_name;
  size_t len = strnlen(name, tavo::kPathMax - 1);
  memcpy(out, name, len);
  out[len] = '\0';
  char *slash = strrchr(out, '/');
  if (slash == nullptr) {
    strcpy(out, "/");
  } else {
    *slash = '\0';
  }
}

}  // namespace

int tavo_check_exclude_list(void) {
  const void *pattern = tavo::loaded_exclude_pattern();
  if (!tavo::exclude_check_enabled() || pattern == nullptr || tavo::param_count() == 0) return 0;
  char base[tavo::kPathMax];
  script_base_dir(base);
  int count = tavo::param_count() < tavo::kParamSlotCount ? tavo::param_count() : tavo::kParamSlotCount;
  for (int i = 0; i < count; ++i) {
    if (tavo::param_length(i) <= 0) continue;
    char resolved[tavo::kPathMax + 1];
    const char *subject = resolved;
    if (tavo_translate_to_real_path(tavo::param_text(i), base, resolved, tavo::kPathMax) != 0) {
      // No such file (yet): an absolute path is still judged by the file it
      // names, never by its spelling, so "/usr/share/php/../../x" is not
      // inside an excluded /usr/share/php.
      subject = tavo::param_text(i);
      if (subject[0] == '/' && tavo::normal_path_length(subject) == SIZE_MAX &&
          tavo_resolve_path(subject, resolved) != nullptr)
        subject = resolved;
    }
    int offsets[tavo::kPcreOffsetsSize];
    int rc = pcre_exec(static_cast<const pcre *>(pattern), nullptr, subject,
                       static_cast<int>(strlen(subject)), 0, tavo::kExcludeMatchOptions, offsets, tavo::kPcreOffsetsSize);
    if (tavo::pcre_matched(rc)) return 1;
  }
  return 0;
}
