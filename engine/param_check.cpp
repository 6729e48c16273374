// The hooked-function parameter check over the loaded rules dump: the
// function dictionary, the RCE pattern list and the domain map.
//
// Design: patterns run anchored at the value's first byte with start-of-
// match optimisation off, on the slot text in place with its recorded
// length; host names are cut into a 256-byte stack buffer. The check stops
// at the first hit, and nothing is allocated. A pattern-database-only load
// has none of the three (the views are null), so the check finds nothing.

#include "engine/param_check.h"

#include <cctype>
#include <cstring>

#include "containers/typed_map.h"
#include "context/param_slots.h"
#include "engine/anchored_match.h"
#include "engine/heuristics.h"
#include "ruledb/global_copy.h"
#include "util/pcre_image.h"

namespace {

constexpr int32_t kMinRceParamLen = 2;     // values of 1 byte or less are never matched
constexpr int32_t kMinDomainParamLen = 5;  // values of 4 bytes or less are never looked up

int walk_limit() {
  int n = tavo::param_count();
  return n < tavo::kParamSlotCount ? n : tavo::kParamSlotCount;
}

void mark_hit(char *mark) { *mark = static_cast<char>(toupper(static_cast<unsigned char>(*mark))); }

// The RCE pattern check. Returns true on a hit (mark upper-cased, and the
// thread's RCE logger flag set for a pattern marked for it).
bool rce_check(char *mark) {
  const global_data *root = tavo::g_copy.loaded;
  if (root == nullptr || root->rce_patterns == nullptr || tavo::param_count() <= 0) return false;
  for (int i = 0, n = walk_limit(); i < n; ++i) {
    int32_t len = tavo::param_length(i);
    if (len < kMinRceParamLen) continue;
    const char *text = tavo::param_text(i);
    for (const rce_pattern *p = root->rce_patterns; p != nullptr; p = p->next) {
      if (p->size <= 0) continue;
      if (tavo::anchored_pcre_match(p->code, p->extra, text, len)) {
        if (p->rce_log == 1) tavo_set_logger_rce();
        mark_hit(mark);
        return true;
      }
    }
  }
  return false;
}

void domain_check(char *mark) {
  char domain[tavo::kDomainBufferSize];
  memset(domain, 0, sizeof domain);
  stored_map *map = tavo::g_copy.domain_map;
  if (tavo::param_count() == 0 || map == nullptr) return;
  for (int i = 0, n = walk_limit(); i < n; ++i) {
    if (tavo::param_length(i) < kMinDomainParamLen) continue;
    tavo_extract_domain_name(tavo::param_text(i), domain);
    if (tavo::typed_map_get(map, domain) != nullptr) {
      mark_hit(mark);
      return;
    }
  }
}

}  // namespace

char *tavo_is_function_hooked(const char *function_name, char *info) {
  stored_map *dict = tavo::g_copy.function_dict;
  if (dict == nullptr || function_name == nullptr) return nullptr;
  const void *value = tavo::typed_map_get(dict, function_name);
  if (value == nullptr) return nullptr;
  memcpy(info, value, tavo::kFunctionInfoSize);
  return info;
}

int tavo_is_eval_in_func_list(void) {
  stored_map *dict = tavo::g_copy.function_dict;
  if (dict == nullptr) return 1;
  return tavo::typed_map_get(dict, "eval") != nullptr ? 1 : 0;
}

void tavo_param_check(char *mark, const void *unused, int flags) {
  (void)unused;
  if (flags == 0 || mark == nullptr) return;
  if ((flags & tavo::kParamCheckRce) != 0 && rce_check(mark)) return;
  if ((flags & tavo::kParamCheckDomain) != 0) domain_check(mark);
}
