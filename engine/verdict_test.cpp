/*
 * Runs the verdict writers over tables of cases and compares the resulting record field by field.
 * Two tests build a rule, one as a plain record and one inside a fake mapping, and check the
 * category, id and info written from it. The last test chains a writer with both finishing steps,
 * so it also depends on the calling thread's RCE flag, which it clears after each case.
 */
#include "engine/verdict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace tavo;

// The info value is a made-up address: it may only be compared, never read through.
rule_record make_rule(uint64_t id, int32_t kind, int32_t rule_class) {
  rule_record r;
  memset(&r, 0, sizeof r);
  r.id = id;
  r.kind = kind;
  r.rule_class = rule_class;
  r.info = reinterpret_cast<void *>(uintptr_t{0x1234});
  return r;
}

TEST(Verdict, CategoryFromRulesDumpRule) {
  struct Case {
    uint64_t id;
    int32_t kind;
    int32_t rule_class;
    int32_t category;
  } cases[] = {
      {1001, 0, 0, 0},        {80000, 0, 0, 1},      {119999, 0, 0, 1},   {79999, 0, 0, 0},
      {120000, 0, 0, 0},      {1001, 1, 0, 1},       {1001, 0, 2, 2},     {80000, 0, 2, 2},
      {80000, 4, 2, 1},       {1001, 4, 2, 0},       {1001, 3, 2, 2},     {1001, 0, 1, 0},
      {(1ull << 32) + 90000, 0, 0, 0},  // the 64-bit id decides the range
  };
  for (const auto &c : cases) {
    rule_record r = make_rule(c.id, c.kind, c.rule_class);
    // A category of 0 is not written at all, so the expected 0 holds only because the record
    // starts zeroed.
    check_result res = {};
    verdict_from_rule(&res, &r);
    EXPECT_EQ(res.category, c.category) << c.id << " kind " << c.kind << " class " << c.rule_class;
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.action, TAVO_ACTION_BLOCK);
    // For id 2^32 + 90000 the stored id is the low half, 90000, yet the category stays 0.
    EXPECT_EQ(res.rule_id, static_cast<uint32_t>(c.id));
    EXPECT_STREQ(res.recognizer, "Common recognizer");
    EXPECT_EQ(res.info, r.info);
  }
}

TEST(Verdict, PatternRuleCategoryAndInfo) {
  // A fake mapping: a pattern rule with one mask word at offset 64.
  alignas(8) unsigned char map[256] = {};
  pd_view view{map, sizeof map};
  auto *p = reinterpret_cast<pattern_rule *>(map + 64);
  uint64_t *mask = reinterpret_cast<uint64_t *>(map + 64 + sizeof(pattern_rule));
  struct Case {
    uint32_t id;
    int32_t kind;
    uint64_t mask0;
    uint64_t info_off;
    int32_t bit_words;
    int32_t category;
    bool info_null;
  } cases[] = {
      {1001, 0, 0, 8, 1, 0, false},
      {90000, 0, 0, 8, 1, 1, false},
      {1001, 0, 0x4000, 8, 1, 2, false},
      {1001, 4, 0x4000, 8, 1, 0, false},
      {90000, 4, 0x4000, 8, 1, 1, false},
      {1001, 1, 0, 0, 1, 1, true},
      {1001, 0, 0x4000, ~0ull, 0, 0, true},  // no mask words: no exclusion bit
      {1001, 0, 0, 4096, 1, 0, true},        // info past the mapping's end
      {0xFFFFFFFFu, 0, 0, 256, 1, 0, false},  // offset at the end: empty but inside
  };
  for (const auto &c : cases) {
    p->id = c.id;
    p->kind = c.kind;
    p->info = c.info_off;
    *mask = c.mask0;
    check_result res = {};
    // With bit_words 0 the word in memory still holds 0x4000, so category 0 shows that the count
    // is tested before the mask.
    verdict_from_pattern_rule(&res, p, c.bit_words, view);
    EXPECT_EQ(res.category, c.category) << c.id;
    EXPECT_EQ(res.rule_id, c.id);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.action, TAVO_ACTION_BLOCK);
    if (c.info_null)
      EXPECT_EQ(res.info, nullptr) << c.info_off;
    else
      EXPECT_EQ(res.info, map + c.info_off);
  }
}

TEST(Verdict, FinishingSteps) {
  struct Case {
    uint32_t rule_id;  // 0: no verdict
    bool rce;
    int log_mode;
    int32_t status, action;
    const char *recognizer;
  } cases[] = {
      {0, false, 0, 0, 0, nullptr},
      {0, false, 1, 1, TAVO_ACTION_LOG_ONLY, kLogRecognizer},
      {0, true, 1, 1, TAVO_ACTION_LOG_ONLY, kLogRecognizer},  // log-only is never internal
      {1001, false, 0, 1, TAVO_ACTION_BLOCK, kCommonRecognizer},
      {1001, false, 1, 1, TAVO_ACTION_BLOCK, kCommonRecognizer},
      {1001, true, 0, 1, TAVO_ACTION_INTERNAL, kInternalRecognizer},
      {119999, false, 0, 1, TAVO_ACTION_BLOCK, kCommonRecognizer},
      {120000, false, 0, 1, TAVO_ACTION_INTERNAL, kInternalRecognizer},
      {0x80000000u, false, 0, 1, TAVO_ACTION_BLOCK, kCommonRecognizer},  // negative as signed
  };
  for (const auto &c : cases) {
    check_result res = {};
    if (c.rule_id != 0) {
      rule_record r = make_rule(c.rule_id, 0, 0);
      verdict_from_rule(&res, &r);
    }
    // A non-zero start value tells "set to 0" apart from "left alone".
    res.reserved = 7;
    if (c.rce) tavo_set_logger_rce();
    // Order matters for an empty record with the flag set: F1 sees status 0 and does nothing, then
    // F2 writes action 2. Swapped, F1 would find status 1 and turn it into action 5.
    verdict_finish(&res, c.log_mode);
    tavo_reset_logger_rce();
    EXPECT_EQ(res.status, c.status) << c.rule_id;
    EXPECT_EQ(res.action, c.action) << c.rule_id;
    // This compares addresses, not text, which works because the inline constexpr arrays are one
    // object across all translation units.
    EXPECT_EQ(res.recognizer, c.recognizer) << c.rule_id;
    EXPECT_EQ(res.reserved, c.log_mode != 0 ? 0u : 7u);
    if (c.status == 1 && c.action == TAVO_ACTION_LOG_ONLY) {
      EXPECT_EQ(res.rule_id, 0u);
    }
  }
}

}  // namespace
