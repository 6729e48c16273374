// Building and querying the heap index of the mapped pattern database (see
// pattern_index.h).
//
// The build makes two passes over the same records: the first counts what
// will be indexed, the second fills one block sized from the counts. Both
// passes walk the lists exactly as a check does (ruledb/offsets.h), so the
// index holds what the walk would see. The work and the size are bounded
// by a budget of walked list slots derived from the file size, so a hostile
// file (entries whose lists overlap) cannot make set-up quadratic: the
// functions past the budget are simply not indexed.

#include "ruledb/pattern_index.h"

#include <cstdlib>
#include <cstring>

namespace tavo {

namespace {

int compare_offsets(const void *a, const void *b) {
  uint64_t x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Calls visit(off) for every function entry offset reachable from the
// header: the functions array in order, then rinit_function and
// fopen_function. Offsets are passed as found (not yet checked).
template <class Visit>
void for_each_function_offset(pd_view v, Visit visit) {
  const pattern_db_header *h = pd_header(v);
  for (uint64_t i = 0;; ++i) {
    uint64_t off = pd_offset_at(v, kPdFunctionsArray, i);
    if (!pd_valid_offset(off)) break;
    visit(off);
  }
  visit(h->rinit_function);
  visit(h->fopen_function);
}

// The key of a mask: its highest bit not among the initial bits, else its
// highest bit, else kNoKey. Any bit of the mask is a correct key; a bit the
// scans must set first rejects the most rules.
uint16_t key_of(const uint64_t *mask, const uint64_t *initial, int32_t words) {
  int fallback = -1;
  for (int32_t w = words - 1; w >= 0; --w) {
    if (mask[w] == 0) continue;
    uint64_t fresh = mask[w] & ~initial[w];
    if (fresh != 0) return static_cast<uint16_t>(w * 64 + 63 - __builtin_clzll(fresh));
    if (fallback < 0) fallback = static_cast<int>(w * 64 + 63 - __builtin_clzll(mask[w]));
  }
  return fallback < 0 ? kNoKey : static_cast<uint16_t>(fallback);
}

// Where the second pass writes; null members in the first pass.
struct fill {
  pd_indexed_suppression *suppressions;
  pd_indexed_rule *rules;
  uint16_t *keys;
  uint64_t *masks;
  uint32_t suppression_count, rule_count;  // written so far
};

// Walks the lists of the function entry at fn_off: suppression entries up
// to the first invalid slot, then pattern rules up to the next. Counts the
// usable records in *suppressions and *rules and, with out, copies them.
// Every walked slot costs one unit of *budget; returns false (and indexes
// nothing of this entry) when the budget would be exceeded.
bool index_lists(pd_view v, uint64_t fn_off, int32_t bw, const uint64_t *initial, uint64_t *budget,
                 uint32_t *suppressions, uint32_t *rules, fill *out) {
  const uint64_t lists = pd_function_lists(fn_off);
  uint64_t slots = 0;
  uint32_t s = 0, r = 0;
  uint64_t i = 0;
  // Counting pass first (out null) decides; the filling pass repeats it.
  for (;; ++i) {
    if (++slots > *budget) return false;
    uint64_t off = pd_offset_at(v, lists, i);
    if (!pd_valid_offset(off)) break;
    const suppression_entry *sup = pd_suppression(v, off, bw);
    if (sup == nullptr) continue;
    if (out != nullptr) {
      uint32_t k = out->suppression_count + s;
      uint32_t m = k * static_cast<uint32_t>(bw);
      out->suppressions[k] = {sup->bit, m};
      if (bw > 0) memcpy(out->masks + m, pd_suppression_mask(sup), 8 * static_cast<size_t>(bw));
    }
    ++s;
  }
  for (++i;; ++i) {
    if (++slots > *budget) return false;
    uint64_t off = pd_offset_at(v, lists, i);
    if (!pd_valid_offset(off)) break;
    const pattern_rule *rule = pd_pattern_rule(v, off, bw);
    if (rule == nullptr) continue;
    if (out != nullptr) {
      uint32_t k = out->rule_count + r;
      pd_indexed_rule &x = out->rules[k];
      x.rule = rule;
      x.id = rule->id;
      x.level = rule->level;
      const pattern_group *group = pd_group(v, rule->group);
      x.group_kind = group == nullptr ? kGroupNever : group->global != 0 ? kGroupGlobal : kGroupById;
      x.group_id = group != nullptr ? group->id : 0;
      x.mask = 0;  // set by the caller, which knows where rule masks start
      out->keys[k] = key_of(pd_pattern_rule_mask(rule), initial, bw);
    }
    ++r;
  }
  *budget -= slots;
  *suppressions = s;
  *rules = r;
  return true;
}

// Bytes of index one walked list slot may cost at most.
uint64_t slot_cost(int32_t bw) {
  return sizeof(pd_indexed_rule) + sizeof(uint16_t) + 8 * static_cast<uint64_t>(bw);
}

// Rounds n up to a multiple of a (a power of two).
uint64_t round_up(uint64_t n, uint64_t a) { return (n + a - 1) & ~(a - 1); }

}  // namespace

bool pattern_index_build(pd_view v, pattern_index *index) {
  *index = pattern_index{};
  const pattern_db_header *h = pd_header(v);
  const int32_t bw = pd_bit_words(v);
  const uint64_t *initial = pd_words(v, h->initial_bits, bw);
  if (bw < 0 || initial == nullptr) return true;  // not reached after set-up's checks

  // The readable function entries, sorted and unique.
  uint64_t reachable = 0;
  for_each_function_offset(v, [&](uint64_t) { ++reachable; });
  auto *offsets = static_cast<uint64_t *>(malloc(reachable * sizeof(uint64_t)));
  if (offsets == nullptr) return false;
  uint64_t n = 0;
  for_each_function_offset(v, [&](uint64_t off) {
    if (pd_function(v, off) != nullptr) offsets[n++] = off;
  });
  qsort(offsets, n, sizeof(uint64_t), compare_offsets);
  uint64_t unique = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (unique == 0 || offsets[unique - 1] != offsets[i]) offsets[unique++] = offsets[i];

  // First pass: how many functions fit the budget, and their records.
  // Mask positions are 32-bit: the budget also keeps them in range.
  uint64_t start_budget = (2 * v.length + kIndexMaxBytes) / slot_cost(bw);
  const uint64_t mask_limit = (uint64_t{1} << 31) / static_cast<uint64_t>(bw > 0 ? bw : 1);
  if (start_budget > mask_limit) start_budget = mask_limit;
  uint64_t budget = start_budget;
  uint64_t functions = 0, suppressions = 0, rules = 0;
  for (; functions < unique; ++functions) {
    uint32_t s = 0, r = 0;
    if (!index_lists(v, offsets[functions], bw, initial, &budget, &s, &r, nullptr)) break;
    suppressions += s;
    rules += r;
  }
  uint64_t listed = 0;
  while (pd_valid_offset(pd_offset_at(v, h->database_list, listed))) ++listed;

  // One block: functions, rules, masks, listed offsets, suppressions, the
  // function table, keys.
  const uint64_t at_rules = round_up(functions * sizeof(pd_indexed_function), alignof(pd_indexed_rule));
  const uint64_t at_masks = round_up(at_rules + rules * sizeof(pd_indexed_rule), 8);
  const uint64_t at_listed = at_masks + (suppressions + rules) * 8 * static_cast<uint64_t>(bw);
  const uint64_t at_suppressions = round_up(at_listed + listed * 8, alignof(pd_indexed_suppression));
  uint64_t slot_count = 2;
  while (slot_count < 2 * functions) slot_count *= 2;
  const uint64_t at_slots = round_up(at_suppressions + suppressions * sizeof(pd_indexed_suppression), 4);
  const uint64_t at_keys = at_slots + slot_count * sizeof(uint32_t);
  const uint64_t size = at_keys + rules * sizeof(uint16_t);
  auto *block = static_cast<unsigned char *>(malloc(size > 0 ? size : 1));
  if (block == nullptr) {
    free(offsets);
    return false;
  }
  auto *fns = reinterpret_cast<pd_indexed_function *>(block);
  fill out{reinterpret_cast<pd_indexed_suppression *>(block + at_suppressions),
           reinterpret_cast<pd_indexed_rule *>(block + at_rules), reinterpret_cast<uint16_t *>(block + at_keys),
           reinterpret_cast<uint64_t *>(block + at_masks), 0, 0};

  // Second pass: the same walks, copying. The budget replays the first
  // pass, so the same functions fit.
  budget = start_budget;
  for (uint64_t f = 0; f < functions; ++f) {
    const uint64_t off = offsets[f];
    const function_entry *e = pd_function(v, off);
    pd_indexed_function &x = fns[f];
    x.offset = off;
    x.entry = e;
    x.flags = e->flags;
    x.name = pd_string(v, e->name);
    x.letter = e->letter;
    x.data_db = pd_hs_database(v, e->data_db);
    x.params_db = pd_hs_database(v, e->params_db);
    x.script_db = pd_hs_database(v, e->script_db);
    x.first_param_db = pd_hs_database(v, e->first_param_db);
    x.second_param_db = pd_hs_database(v, e->second_param_db);
    uint32_t s = 0, r = 0;
    index_lists(v, off, bw, initial, &budget, &s, &r, &out);
    x.first_suppression = out.suppression_count;
    x.suppression_count = s;
    x.first_rule = out.rule_count;
    x.rule_count = r;
    out.suppression_count += s;
    out.rule_count += r;
  }
  // Rule masks follow the suppression masks.
  const uint64_t *masks = out.masks;
  for (uint32_t k = 0; k < out.rule_count; ++k) {
    uint32_t m = static_cast<uint32_t>((suppressions + k) * static_cast<uint64_t>(bw));
    out.rules[k].mask = m;
    if (bw > 0)
      memcpy(out.masks + m, pd_pattern_rule_mask(out.rules[k].rule), 8 * static_cast<size_t>(bw));
  }
  auto *slots = reinterpret_cast<uint32_t *>(block + at_slots);
  const auto slot_mask = static_cast<uint32_t>(slot_count - 1);
  memset(slots, 0, slot_count * sizeof(uint32_t));
  for (uint64_t f = 0; f < functions; ++f) {
    uint32_t s = pattern_index_slot(fns[f].offset, slot_mask);
    while (slots[s] != 0) s = (s + 1) & slot_mask;
    slots[s] = static_cast<uint32_t>(f + 1);
  }
  auto *listed_offsets = reinterpret_cast<uint64_t *>(block + at_listed);
  for (uint64_t i = 0; i < listed; ++i) listed_offsets[i] = pd_offset_at(v, h->database_list, i);
  qsort(listed_offsets, listed, sizeof(uint64_t), compare_offsets);
  free(offsets);

  index->block = block;
  index->functions = fns;
  index->function_count = static_cast<uint32_t>(functions);
  index->slots = slots;
  index->slot_mask = slot_mask;
  index->suppressions = out.suppressions;
  index->rules = out.rules;
  index->keys = out.keys;
  index->masks = masks;
  index->listed = listed_offsets;
  index->listed_count = listed;
  index->exclusion_db = pd_hs_database(v, h->exclusion_db);
  index->domain_db = pd_hs_database(v, h->domain_db);
  return true;
}

void pattern_index_free(pattern_index *index) {
  free(index->block);
  *index = pattern_index{};
}

bool pattern_index_listed(pd_view v, const pattern_index &index, uint64_t off) {
  if (index.block != nullptr) {
    uint64_t lo = 0, hi = index.listed_count;
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      if (index.listed[mid] == off) return true;
      if (index.listed[mid] < off)
        lo = mid + 1;
      else
        hi = mid;
    }
    return false;
  }
  const pattern_db_header *h = pd_header(v);
  if (h == nullptr) return false;
  for (uint64_t i = 0;; ++i) {
    uint64_t at = pd_offset_at(v, h->database_list, i);
    if (!pd_valid_offset(at)) return false;
    if (at == off) return true;
  }
}

bool named_databases_listed(pd_view v, const pattern_index &index) {
  const pattern_db_header *h = pd_header(v);
  auto listed_or_absent = [&](uint64_t off) { return !pd_valid_offset(off) || pattern_index_listed(v, index, off); };
  if (!listed_or_absent(h->exclusion_db) || !listed_or_absent(h->domain_db)) return false;
  bool all = true;
  for_each_function_offset(v, [&](uint64_t off) {
    const function_entry *e = all ? pd_function(v, off) : nullptr;
    if (e == nullptr) return;
    all = listed_or_absent(e->data_db) && listed_or_absent(e->params_db) && listed_or_absent(e->script_db) &&
          listed_or_absent(e->first_param_db) && listed_or_absent(e->second_param_db);
  });
  return all;
}

}  // namespace tavo
