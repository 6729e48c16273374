// Small prechecks for the caller on file access: whether a rule verdict
// concerns a read-only file access (the fopen mode is read from the
// parameter slots). Stack storage only.

#include "tavo.h"

#include <cctype>
#include <cstring>

#include "context/param_slots.h"

namespace {

// Rule ids of category 1: file access rules.
constexpr uint32_t kFileRuleFirst = 80000;
constexpr uint32_t kFileRuleLast = 119999;
// The action of a rule verdict.
constexpr int kRuleVerdictKind = 4;

}  // namespace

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
