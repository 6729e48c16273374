// The parameter and script conditions of rules: a literal prefix of a
// parameter value or literal suffix of the script name (type 1), or an
// unanchored PCRE match over the whole text (type 2). Any other type places
// no condition. Matching runs in place over the slot text or the script name
// with a 30-int offsets vector on the stack; a matcher error counts as no
// match, a match with more groups than the vector holds as a match.

#include <pcre.h>

#include <cstring>

#include "context/current_script.h"
#include "context/param_slots.h"
#include "engine/anchored_match.h"
#include "engine/heuristics.h"
#include "ruledb/records.h"
#include "util/pcre_image.h"

namespace {

// True when the stored pattern is present and matches text[0..len).
bool regex_matches(const stored_regex &regex, const char *text, int len) {
  if (regex.size <= 0 || regex.code == nullptr) return false;
  int offsets[tavo::kPcreOffsetsSize];
  int rc = pcre_exec(static_cast<const pcre *>(regex.code), nullptr, text, len, 0, PCRE_NO_START_OPTIMIZE, offsets,
                     tavo::kPcreOffsetsSize);
  return tavo::pcre_matched(rc);
}

}  // namespace

int tavo_precheck_param_fop(const param_matcher *matcher, int index) {
  uint32_t type = matcher->type;
  if (type != tavo::kMatchLiteral && type != tavo::kMatchRegex) return 1;
  if (index < 0 || index >= tavo::param_count()) return 0;
  const char *text = tavo::param_text(index);
  int32_t len = tavo::param_length(index);
  if (type == tavo::kMatchRegex) return regex_matches(matcher->regex, text, len) ? 1 : 0;
  int32_t literal_len = matcher->literal_len;
  if (literal_len == 0) return 1;  // an empty prefix: every value has it
  // A negative length or a missing literal is damaged data: no match.
  if (literal_len < 0 || matcher->literal == nullptr || len < literal_len) return 0;
  return strncmp(text, matcher->literal, static_cast<size_t>(literal_len)) == 0 ? 1 : 0;
}

int tavo_precheck_script_ext(const rule_record *rule) {
  const script_matcher &m = rule->script_match;
  if (m.type != tavo::kMatchLiteral && m.type != tavo::kMatchRegex) return 1;
  const char *name = tavo::g_script.script_name;
  if (m.type == tavo::kMatchRegex) return regex_matches(m.regex, name, static_cast<int>(strlen(name))) ? 1 : 0;
  uint64_t name_len = tavo::g_script.script_name_len;
  uint64_t literal_len = m.literal_len;
  if (name[0] == '\0' || literal_len == 0 || m.literal == nullptr || name_len < literal_len) return 0;
  // name_len counts up to the terminator inside script_name: the compared
  // bytes lie within the name.
  return strncmp(name + (name_len - literal_len), m.literal, literal_len) == 0 ? 1 : 0;
}
