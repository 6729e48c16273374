// match_rules: the pattern database's scans, fixed tests, suppression
// entries and rule filters for one hooked call.
//
// Design and invariants:
//  - Everything is read from the mapping through the checked helpers of
//    ruledb/offsets.h, or from the set-up index copied through the same
//    helpers (see below); a record that does not lie inside the
//    mapping (or is misaligned) is treated as absent: a database offset
//    that cannot be used skips its scan (and, where an invalid one ends a
//    step, ends that step), a list entry that cannot be read is passed
//    over, and a confirmation entry that cannot be read, or whose compiled
//    pattern is not a whole image, leaves its match unconfirmed.
//  - The set-up of the mapping (ruledb/pattern_db.cpp) refused every file
//    whose bit_words is negative or above kPdMaxBitWords, or whose
//    initial_bits is not a valid offset of that many words; the matcher
//    still checks both and matches nothing if they are wrong.
//  - match_bits lives on this function's stack with room for kPdMaxBitWords
//    words. The words in use are max(bit_words, 1): word 0 always exists,
//    because the engine's fixed condition bits live there, while mask and
//    suppression tests cover exactly bit_words words (none at bit_words 0,
//    so every such test passes). A bit number beyond the words in use
//    (damaged database) is neither set nor cleared.
//  - The match callback receives the scan's record (recording_scan),
//    which points at a scan_call: the scan_context of the scan, then what
//    confirmation needs, so the callback reads no process-wide state.
//  - Entries that the set-up index knows (ruledb/pattern_index.h: every
//    function entry reachable from the header) are matched through it: the
//    resolved databases, then dense copies of the suppression entries and
//    rules. Any other entry pointer that lies inside the mapping is matched
//    through the mapping with the same steps, scanning only databases of
//    the database list. Both see the same records in the same order: the
//    index is built from the walk the mapped form makes
//    (ruledb/function_lists.h).
//  - Nothing is allocated: PCRE gets a 30-integer offsets vector on the
//    stack, and study data (when an entry has any) is handed over through a
//    pcre_extra on the stack that points at the stored study block.
//
// The steps below run in the order that decides the result: scans first,
// then the fixed tests (exclusion, domains, mail, fopen mode, danger marks,
// exclusion condition), then suppression, then the rule walk.

#include "engine/match_rules.h"

#include <hs/hs.h>
#include <pcre.h>

#include <cstring>

#include "context/current_script.h"
#include "context/param_slots.h"
#include "engine/anchored_match.h"
#include "engine/file_marks.h"
#include "engine/heuristics.h"
#include "engine/scan_cache.h"
#include "exclusion/exclude_list.h"
#include "util/path.h"
#include "ruledb/function_lists.h"
#include "ruledb/pattern_db.h"
#include "util/pcre_image.h"

namespace tavo {

namespace {

// Length above which a parameter value is scanned for exclusions and
// domains, and a script name for exclusions.
constexpr uint32_t kShortValue = 4;
// Cache lines of a function's index area a check is about to read (head,
// start bits, suppressions, keys and candidate words of a usual entry).
constexpr int kPrefetchLines = 4;
// fopen's read-only modes, as the second parameter.
constexpr char kFopenRead[] = "r";
constexpr char kFopenReadBinary[] = "rb";

// The context of one match's scans: the scan_context of the scan, then
// what the confirmation rule reads.
struct scan_call {
  scan_context ctx;  // first member: &call is the scan_context pointer
  pd_view view;
  uint64_t confirm_table;
  uint32_t plain_ids;
};
static_assert(offsetof(scan_call, ctx) == 0);

// The stored study data of a confirmation entry, wrapped for pcre_exec in
// extra; null when the entry has none. The stored bytes are PCRE's study
// block, whose first 32-bit word is its own size; a block that does not lie
// inside the mapping counts as none. Only the study data is passed: flags,
// limits, tables and marks never come from the file.
const pcre_extra *study_of(const scan_call *call, const confirm_entry *entry, pcre_extra *extra) {
  const unsigned char *block = pd_aligned_bytes(call->view, entry->extra, 4);
  if (block == nullptr) return nullptr;
  uint32_t size;
  memcpy(&size, block, sizeof size);
  if (size < 4 || pd_bytes(call->view, entry->extra, size) == nullptr) return nullptr;
  memset(extra, 0, sizeof *extra);
  extra->flags = PCRE_EXTRA_STUDY_DATA;
  extra->study_data = const_cast<unsigned char *>(block);
  return extra;
}

// The confirmation entry of match id (REQUIRES: id >= plain_ids), or null
// when it cannot be read.
const confirm_entry *confirm_entry_of(const scan_call *call, unsigned id) {
  uint64_t off = pd_offset_at(call->view, call->confirm_table, id - call->plain_ids);
  return pd_confirm(call->view, off);
}

// True when entry's pattern matches the scanned bytes, anchored at the
// first of them.
bool confirm_pattern_matches(const scan_call *call, const confirm_entry *entry) {
  const void *code = pd_confirm_code(entry);
  uint32_t code_size;
  memcpy(&code_size, static_cast<const unsigned char *>(code) + 4, sizeof code_size);
  if (!is_whole_pattern_image(code, code_size)) return false;
  pcre_extra study;
  int offsets[kPcreOffsetsSize];
  int rc = pcre_exec(static_cast<const pcre *>(code), study_of(call, entry, &study), call->ctx.data,
                     static_cast<int>(call->ctx.length), 0, PCRE_ANCHORED | PCRE_NO_START_OPTIMIZE,
                     offsets, kPcreOffsetsSize);
  return pcre_matched(rc);
}

// The recorded length of parameter slot i as a scan length.
uint32_t param_bytes(int i) {
  int32_t length = param_length(i);
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

uint64_t &word0(scan_call *call) { return call->ctx.bits[0]; }

// What a scan's confirmed matches do: set their bits; mark a parameter
// excluded (clear 0x100, set 0x80 of word 0) and stop; mark the script
// excluded (clear 0x200); mark a blacklisted domain (set 0x400) and stop.
enum class scan_effect { set_bits, exclude_param, exclude_script, blacklisted_domain };

// Applies effect for one confirmed bit; true when the effect stops the
// scan.
bool apply_effect(scan_call *call, scan_effect effect, uint32_t bit) {
  switch (effect) {
    case scan_effect::set_bits:
      match_bits_set(call->ctx.bits, call->ctx.bit_words, bit);
      return false;
    case scan_effect::exclude_param:
      word0(call) &= ~kBitNoParamExcluded;
      word0(call) |= kBitParamExcluded;
      return true;
    case scan_effect::exclude_script:
      word0(call) &= ~kBitScriptNotExcluded;
      return false;
    case scan_effect::blacklisted_domain:
      word0(call) |= kBitBlacklistedDomain;
      return true;
  }
  return false;
}

// A scan that records what it confirms: every distinct bit (up to
// kScanCacheMaxBits; more sets overflow), whatever was set before the scan,
// so that the record is the scan's whole outcome. The effect is applied to
// each bit as it is confirmed, until a stopping effect has applied once:
// the scan then goes on only to complete the record.
struct recording_scan {
  scan_call *call;
  scan_effect effect;
  scan_outcome outcome;
  bool overflow;
  bool stopped;
};

bool recorded(const recording_scan &r, uint32_t bit) {
  for (uint32_t k = 0; k < r.outcome.count; ++k)
    if (r.outcome.bits[k] == bit) return true;
  return false;
}

// The confirmation rule, as a Hyperscan callback over a recording_scan:
// ids below plain_ids are their own bit; the others need their
// confirm_table entry's pattern to match anchored at the first scanned
// byte. Always returns 0 (the scan goes on).
int record_match(unsigned id, unsigned long long, unsigned long long, unsigned, void *ctx) {
  auto *r = static_cast<recording_scan *>(ctx);
  scan_call *call = r->call;
  const confirm_entry *entry = nullptr;
  uint32_t bit = id;
  if (id >= call->plain_ids) {
    entry = confirm_entry_of(call, id);
    if (entry == nullptr) return 0;
    bit = static_cast<uint32_t>(entry->bit);
  }
  // Confirmation does not depend on where the match ended: a bit confirmed
  // once in this scan needs no second run of its pattern.
  if (recorded(*r, bit)) return 0;
  if (entry != nullptr && !confirm_pattern_matches(call, entry)) return 0;
  if (!r->stopped) r->stopped = apply_effect(call, r->effect, bit);
  if (r->outcome.count < static_cast<uint32_t>(kScanCacheMaxBits) && bit <= UINT16_MAX)
    r->outcome.bits[r->outcome.count++] = static_cast<uint16_t>(bit);
  else
    r->overflow = true;
  return 0;
}

// Scans length bytes at data with db (skipped, result 0, when db is null)
// and applies effect to what it confirms. Returns HS_SCAN_TERMINATED when
// a stopping effect applied (at the first confirmed match, as a callback
// returning non-zero would have stopped the scan there), else what hs_scan
// returned (an error code when the scan failed, with the effects of the
// matches before the failure applied). The outcome of a short value comes
// from the scan cache when it is known there, and goes there after a scan
// that completed.
int scan(scan_call *call, const hs_database_t *db, const char *data, uint64_t length, scan_effect effect) {
  if (db == nullptr) return 0;
  call->ctx.data = data;
  call->ctx.length = static_cast<uint32_t>(length);  // scans use the low 32 bits
  const uint32_t scanned = call->ctx.length;
  scan_outcome known;
  if (scan_cache_find(db, g_pd.load, data, scanned, &known)) {
    for (uint32_t k = 0; k < known.count; ++k)
      if (apply_effect(call, effect, known.bits[k])) return HS_SCAN_TERMINATED;
    return HS_SUCCESS;
  }
  recording_scan r{.call = call, .effect = effect, .outcome = {}, .overflow = false, .stopped = false};
  int rc = hs_scan(db, data, scanned, 0, g_pd.scratch, record_match, &r);
  if (rc == HS_SUCCESS && !r.overflow) scan_cache_store(db, g_pd.load, data, scanned, r.outcome);
  return r.stopped ? HS_SCAN_TERMINATED : rc;
}

// Parameter slots read by the walks: the first min(param_count, 10).
int walked_params() {
  int n = param_count();
  return n < kParamSlotCount ? n : kParamSlotCount;
}

// The databases one match scans; null where no scan happens (offset not
// valid, or, for an entry the index does not know, not a usable database
// of the list).
struct match_databases {
  const hs_database_t *data, *params, *script, *first_param, *second_param;
  const hs_database_t *exclusion, *domain;
};

// A listed database at off, else null. Set-up made sure that every
// database named by the entries it knows is listed; an entry pointer it
// does not know may name anything, and hs_scan trusts a database's body.
const hs_database_t *listed_database(pd_view v, uint64_t off) {
  if (!pd_valid_offset(off) || !pattern_index_listed(v, g_pd.index, off)) return nullptr;
  return pd_hs_database(v, off);
}

// Steps 4 to 8: the function's own databases.
void scan_function_databases(scan_call *call, const match_databases &dbs, uint64_t flags, const char *value,
                             uint64_t value_length, const char *script, size_t script_length, int n) {
  if (flags & kFnScanValue) scan(call, dbs.data, value, value_length, scan_effect::set_bits);
  if ((flags & kFnScanParams) && n > 0 && dbs.params != nullptr) {
    for (int i = 0; i < walked_params(); ++i)
      if (scan(call, dbs.params, param_text(i), param_bytes(i), scan_effect::set_bits) != 0) break;
  }
  if ((flags & kFnScanScript) && script_length > 0)
    scan(call, dbs.script, script, script_length, scan_effect::set_bits);
  if ((flags & kFnScanFirstParam) && n > 0)
    scan(call, dbs.first_param, param_text(0), param_bytes(0), scan_effect::set_bits);
  if ((flags & kFnScanSecondParam) && n > 1)
    scan(call, dbs.second_param, param_text(1), param_bytes(1), scan_effect::set_bits);
}

// Steps 9 to 11: exclusion patterns over the parameters and the script
// name, blacklisted domains over the parameters' host names.
void scan_exclusions_and_domains(scan_call *call, const match_databases &dbs, uint64_t flags,
                                 const char *script, size_t script_length, int n) {
  const hs_database_t *exclusion = dbs.exclusion;
  if ((flags & (kFnExcludeParams | kFnExcludeParams2)) && n > 0) {
    for (int i = 0; i < walked_params(); ++i) {
      if (param_bytes(i) <= kShortValue) continue;
      if (exclusion == nullptr) break;
      // An absolute path is excluded for the file it names, not for its
      // spelling: "/srv/cache/../../var/www/x.php" is not below /srv/cache.
      const char *text = param_text(i);
      size_t length = param_bytes(i);
      char normal[tavo::kPathMax];
      if (text[0] == '/' && normal_path_length(text) != length && tavo_resolve_path(text, normal) != nullptr) {
        text = normal;
        length = strlen(normal);
      }
      if (scan(call, exclusion, text, length, scan_effect::exclude_param) != 0) break;
    }
  }
  if ((flags & kFnExcludeScript) && script_length > kShortValue)
    scan(call, exclusion, script, script_length, scan_effect::exclude_script);
  if ((flags & kFnDomains) && n > 0) {
    const hs_database_t *domains = dbs.domain;
    char domain[kDomainBufferSize];
    memset(domain, 0, sizeof domain);
    for (int i = 0; i < walked_params(); ++i) {
      if (param_bytes(i) <= kShortValue) continue;
      tavo_extract_domain_name(param_text(i), domain);
      if (domains == nullptr) break;
      if (scan(call, domains, domain, strlen(domain), scan_effect::blacklisted_domain) != 0) break;
    }
  }
}

// Steps 12 to 15: mail heuristic, fopen read mode, danger marks and the
// exclusion condition.
void fixed_tests(scan_call *call, const pattern_db_header *header, const matched_entry &entry, uint64_t flags,
                 const char *script, size_t script_length, int n) {
  uint64_t &w0 = word0(call);
  if (flags & kFnMailHeuristic) {
    // A name that cannot be read gives the heuristic no name.
    if (tavo_check_mail_heuristic(entry_name(entry)) != 0) w0 |= kBitSendsMail;
  }
  if ((flags & kFnFopenMode) && pd_valid_offset(header->fopen_function) &&
      header->fopen_function == entry.offset && n > 1) {
    int32_t length = param_length(1);
    const char *mode = param_text(1);
    if ((length == 1 && mode[0] == kFopenRead[0]) ||
        (length == 2 && memcmp(mode, kFopenReadBinary, 2) == 0))
      w0 &= ~kBitFopenNotReadOnly;
  }
  if ((flags & (kFnDangerousFile | kFnDangerousOrExcluded)) && malware_directory_setting() != nullptr &&
      script_length > 0 && n > 0) {
    for (int i = 0; i < walked_params(); ++i) {
      if (param_length(i) > 0 &&
          tavo_check_if_file_marked_as_danger(param_text(i), script, malware_directory_fd()) != 0) {
        w0 |= kBitDangerousFile;
        break;
      }
    }
  }
  if (flags & kFnDangerousOrExcluded) {
    // The exclusion list is not consulted when a file is already dangerous.
    if ((w0 & kBitDangerousFile) || tavo_check_exclude_list() != 0) w0 |= kBitDangerousOrExcluded;
  }
}

// True when the rule's group takes part in a check for group_key.
bool group_takes_part(pd_view v, const pattern_rule *rule, int32_t group_key) {
  const pattern_group *group = pd_group(v, rule->group);
  if (group == nullptr) return false;
  return (group_key != 0 && group->id == group_key) || group->global != 0;
}

// Step 16 for one suppression entry whose mask (bit_words words) is
// covered: clears 0x2 of word 0, then the entry's bit.
void suppress(match_bits *bits, int32_t bit) {
  bits->words[0] &= ~kBitScriptRulesMayDecide;
  match_bits_clear(bits->words, bits->count, bit);
}

// Steps 16 and 17 over the index: the entry's suppression entries in
// order, each seeing the clearing of the earlier, then its first rule that
// passes every filter, or null. The same records and tests as pick_mapped.
const pattern_rule *pick_indexed(const pd_indexed_function &fn, match_bits *bits, int32_t bit_words,
                                 int32_t min_level, int32_t group_key) {
  for (uint32_t k = 0; k < fn.suppression_count; ++k) {
    const pd_indexed_suppression &sup = pd_suppression_at(fn, bit_words, k);
    if (match_bits_cover(bits->words, pd_mask_of(sup), bit_words)) suppress(bits, sup.bit);
  }

  // A rule's key is one bit of its mask: while it is not set the mask is not
  // covered. Candidates come in list order; the full tests decide.
  const uint64_t *words = bits->words;
  auto passes = [&](const pd_indexed_rule &r) {
    return match_bits_cover(words, pd_mask_of(r), bit_words) && r.level >= min_level &&
           (r.group_kind == kGroupGlobal ||
            (r.group_kind == kGroupById && group_key != 0 && r.group_id == group_key)) &&
           tavo_is_file_white_listed(r.id) == 0;
  };
  if (fn.chunk_words != 0) {
    // Per chunk of 64 rules: OR the rule words of the keys that are set.
    // Most calls set and clear nothing: then the candidates under the
    // start bits, found at set-up, are the chunk's candidates.
    const uint64_t *start = pd_start_bits(fn);
    bool unchanged = words[0] == start[0];
    for (int32_t w = 1; w < bit_words && unchanged; ++w) unchanged = words[w] == start[w];
    const uint16_t *distinct = pd_distinct_keys(fn);
    const uint32_t stride = fn.key_count + 2;
    const uint64_t *chunk = pd_chunks(fn);
    for (uint32_t base = 0; base < fn.rule_count; base += 64, chunk += stride) {
      uint64_t candidates = chunk[unchanged ? 1 : 0];
      if (!unchanged) {
        for (uint32_t i = 0; i < fn.key_count; ++i) {
          const uint16_t key = distinct[i];
          candidates |= (uint64_t{0} - ((words[key >> 6] >> (key & 63)) & 1)) & chunk[2 + i];
        }
      }
      for (; candidates != 0; candidates &= candidates - 1) {
        const pd_indexed_rule &r =
            pd_rule_at(fn, bit_words, base + static_cast<uint32_t>(__builtin_ctzll(candidates)));
        if (passes(r)) return r.rule;
      }
    }
    return nullptr;
  }
  const uint16_t *keys = pd_rule_keys(fn);
  for (uint32_t k = 0; k < fn.rule_count; ++k) {
    const uint16_t key = keys[k];
    if (key != kNoKey && ((words[key >> 6] >> (key & 63)) & 1) == 0) continue;
    const pd_indexed_rule &r = pd_rule_at(fn, bit_words, k);
    if (passes(r)) return r.rule;
  }
  return nullptr;
}

// Steps 16 and 17 through the mapping, for an entry the index does not
// know: the walk the index was built from (ruledb/function_lists.h). The
// tests have no side effects, so the cheapest (mask) comes first; the
// whitelist, which may search, comes last.
const pattern_rule *pick_mapped(pd_view v, uint64_t entry_off, match_bits *bits, int32_t bit_words,
                                int32_t min_level, int32_t group_key) {
  const pattern_rule *picked = nullptr;
  walk_function_lists(
      v, entry_off, bit_words,
      [&](const suppression_entry *sup) {
        if (match_bits_cover(bits->words, pd_suppression_mask(sup), bit_words)) suppress(bits, sup->bit);
      },
      [&](const pattern_rule *rule) {
        if (!match_bits_cover(bits->words, pd_pattern_rule_mask(rule), bit_words)) return false;
        if (rule->level < min_level) return false;
        if (!group_takes_part(v, rule, group_key)) return false;
        if (tavo_is_file_white_listed(rule->id) != 0) return false;
        picked = rule;
        return true;
      });
  return picked;
}

// Steps 3 to 15 for either form: the scans of dbs and the fixed tests,
// setting and clearing bits in call's match bits.
void scans_and_fixed_tests(scan_call *call, const match_databases &dbs, const pattern_db_header *header,
                           const matched_entry &me, uint64_t flags, const char *value, uint64_t value_length) {
  // Step 3: script name and parameter count.
  const char *script = g_script.script_name;
  const size_t script_length = strnlen(script, kScriptNameSize - 1);
  const int n = param_count();
  scan_function_databases(call, dbs, flags, value, value_length, script, script_length, n);
  scan_exclusions_and_domains(call, dbs, flags, script, script_length, n);
  fixed_tests(call, header, me, flags, script, script_length, n);
}

// The scan_call of a match over bits (count words in use).
scan_call call_over(pd_view v, match_bits *bits, uint64_t confirm_table, uint32_t plain_ids) {
  return scan_call{
      .ctx = {.bits = bits->words, .data = nullptr, .length = 0, .bit_words = bits->count},
      .view = v,
      .confirm_table = confirm_table,
      .plain_ids = plain_ids,
  };
}

// Step 18 when no rule was picked: word 0 of the match bits to the caller.
const pattern_rule *finish(const pattern_rule *rule, const match_bits &bits, uint64_t *out_word0) {
  if (rule == nullptr && out_word0 != nullptr) *out_word0 = bits.words[0];
  return rule;
}

// match_rules for an entry the index knows: the start bits, databases,
// suppression entries and rules all come from its index area.
const pattern_rule *match_indexed(const matched_entry &me, pd_view v, const char *value, uint64_t value_length,
                                  int32_t min_level, int32_t group_key, uint64_t *out_word0) {
  const pd_indexed_function &fn = *me.indexed;
  const pattern_index &index = g_pd.index;

  // Steps 1 and 2: the start bits hold the initial bits with the scan flags
  // in word 0; word 0 always exists.
  const int32_t bit_words = index.bit_words;
  match_bits bits;
  const uint64_t *start = pd_start_bits(fn);
  bits.words[0] = start[0];
  for (int32_t w = 1; w < bit_words; ++w) bits.words[w] = start[w];
  bits.count = bit_words > 0 ? bit_words : 1;

  scan_call call = call_over(v, &bits, index.confirm_table, index.plain_ids);
  const match_databases dbs{
      .data = fn.data_db,
      .params = fn.params_db,
      .script = fn.script_db,
      .first_param = fn.first_param_db,
      .second_param = fn.second_param_db,
      .exclusion = index.exclusion_db,
      .domain = index.domain_db,
  };
  scans_and_fixed_tests(&call, dbs, pd_header(v), me, fn.flags, value, value_length);

  // Steps 16 and 17.
  return finish(pick_indexed(fn, &bits, bit_words, min_level, group_key), bits, out_word0);
}

// match_rules for an entry the index does not know: everything is read
// through the mapping's checked helpers, and only databases of the
// database list are scanned.
const pattern_rule *match_mapped(const matched_entry &me, pd_view v, const char *value, uint64_t value_length,
                                 int32_t min_level, int32_t group_key, uint64_t *out_word0) {
  const function_entry *entry = me.entry;
  const pattern_db_header *header = pd_header(v);

  // Steps 1 and 2: the match bits, from the initial bits, with the scan
  // flags in word 0; word 0 always exists.
  const int32_t bit_words = pd_bit_words(v);
  const uint64_t *initial = header != nullptr ? pd_words(v, header->initial_bits, bit_words) : nullptr;
  if (bit_words < 0 || initial == nullptr) return nullptr;
  const uint64_t flags = entry->flags;
  match_bits bits;
  bits.words[0] = 0;
  if (bit_words > 0) memcpy(bits.words, initial, sizeof(uint64_t) * static_cast<size_t>(bit_words));
  bits.words[0] |= flags & (kFnScanValue | kFnScanParams | kFnScanScript);
  bits.count = bit_words > 0 ? bit_words : 1;

  scan_call call = call_over(v, &bits, header->confirm_table, header->plain_ids);
  const match_databases dbs{
      .data = listed_database(v, entry->data_db),
      .params = listed_database(v, entry->params_db),
      .script = listed_database(v, entry->script_db),
      .first_param = listed_database(v, entry->first_param_db),
      .second_param = listed_database(v, entry->second_param_db),
      .exclusion = listed_database(v, header->exclusion_db),
      .domain = listed_database(v, header->domain_db),
  };
  scans_and_fixed_tests(&call, dbs, header, me, flags, value, value_length);

  // Steps 16 and 17.
  return finish(pick_mapped(v, me.offset, &bits, bit_words, min_level, group_key), bits, out_word0);
}

}  // namespace

const function_entry *mapped_function_entry(pd_view v, const function_entry *entry, uint64_t *offset) {
  auto at = reinterpret_cast<uintptr_t>(entry);
  auto base = reinterpret_cast<uintptr_t>(v.base);
  if (entry == nullptr || v.base == nullptr || at < base) return nullptr;
  *offset = at - base;
  return pd_function(v, *offset) == entry ? entry : nullptr;
}

matched_entry resolve_function_entry(const function_entry *entry) {
  const pd_view v = pattern_db_view();
  matched_entry e{nullptr, 0, nullptr};
  if (pd_header(v) == nullptr || mapped_function_entry(v, entry, &e.offset) == nullptr) return e;
  e.entry = entry;
  e.indexed = pattern_index_function(g_pd.index, e.offset);
  if (e.indexed != nullptr) {
    // The check reads the area's first lines next: ask for them together.
    const unsigned char *area = pd_area(*e.indexed);
    for (int line = 0; line < kPrefetchLines; ++line) __builtin_prefetch(area + 64 * line);
  }
  return e;
}

const char *entry_name(const matched_entry &e) {
  return e.indexed != nullptr ? e.indexed->name : pd_string(pattern_db_view(), e.entry->name);
}

const pattern_rule *match_rules(const function_entry *entry, const char *value, uint64_t value_length,
                                int32_t min_level, int32_t group_key, uint64_t *out_word0) {
  return match_rules(resolve_function_entry(entry), value, value_length, min_level, group_key, out_word0);
}

const pattern_rule *match_rules(const matched_entry &me, const char *value, uint64_t value_length,
                                int32_t min_level, int32_t group_key, uint64_t *out_word0) {
  if (me.entry == nullptr || g_pd.mapping == nullptr) return nullptr;
  const pd_view v = pattern_db_view();
  return me.indexed != nullptr ? match_indexed(me, v, value, value_length, min_level, group_key, out_word0)
                               : match_mapped(me, v, value, value_length, min_level, group_key, out_word0);
}

}  // namespace tavo
