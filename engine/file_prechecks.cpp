// Two small prechecks for the caller: whether a file is empty or missing,
// and whether a rule verdict concerns a read-only file access. The first
// resolves a parameter value as a path and gives it to stat only (never
// opening it); the second reads the fopen mode from the parameter slots.
// Stack storage only.

#include "tavo.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "context/current_script.h"
#include "context/param_slots.h"
#include "util/path.h"

namespace {

// Rule ids of category 1: file access rules.
constexpr uint32_t kFileRuleFirst = 80000;
constexpr uint32_t kFileRuleLast = 119999;
// The action of a rule verdict.
constexpr int kRuleVerdictKind = 4;

}  // namespace

int tavo_check_null_file_size(const char *path) {
  if (path == nullptr || path[0] == '\0') return 1;
  using tavo::kPathMax;
  // The base directory: the current script's name cut at its last "/" (the
  // "/" removed; a name without "/" gives the empty base).
  char base[kPathMax];
  const char *script = tavo::g_script.script_name;
  const char *slash = strrchr(script, '/');
  size_t base_len = slash == nullptr ? 0 : static_cast<size_t>(slash - script);
  memcpy(base, script, base_len);
  base[base_len] = '\0';

  char resolved[kPathMax];
  const char *target = path;
  if (tavo_translate_to_real_path(path, base, resolved, sizeof resolved) == 0) target = resolved;
  struct stat st;
  if (stat(target, &st) != 0) return 1;
  return st.st_size == 0 ? 1 : 0;
}

int tavo_check_open_read(const char *function_name, const void *unused, int kind, uint32_t rule_id) {
  (void)unused;
  if (kind != kRuleVerdictKind || rule_id < kFileRuleFirst || rule_id > kFileRuleLast || function_name == nullptr)
    return 0;
  if (strcmp(function_name, "file_get_contents") == 0) return 1;
  if (strcmp(function_name, "fopen") != 0) return 0;
  if (tavo::param_count() < 2) return 0;
  int32_t len = tavo::param_length(1);
  if (len <= 0 || len > 2) return 0;
  const char *mode = tavo::param_text(1);
  if (tolower(static_cast<unsigned char>(mode[0])) != 'r') return 0;
  return len == 1 || mode[1] != '+' ? 1 : 0;
}
