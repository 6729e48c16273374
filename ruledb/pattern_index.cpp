// Building and querying the heap index of the mapped pattern database (see
// pattern_index.h).
//
// The build walks every indexed function's lists three times: once to
// size the whole block, then per function once to size its area and once
// to fill it. Every walk is the one a check makes through the mapping
// (ruledb/function_lists.h), so the index holds what the check would see. Work
// and size are bounded by a budget of walked list slots derived from the
// file size, so a hostile file (entries whose lists overlap) cannot make
// set-up quadratic: the functions past the budget are not indexed.

#include "ruledb/pattern_index.h"

#include <cstdlib>
#include <cstring>

#include "ruledb/function_lists.h"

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

uint64_t round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// What one function entry's lists hold.
struct function_counts {
  uint32_t suppressions, rules, keys;
};

// Words of chunks of r rules with k distinct keys (0: not matched through
// chunks).
uint64_t chunk_words_of(uint32_t r, uint32_t k) {
  if (k > kMaxInvertedKeys) return 0;
  return (static_cast<uint64_t>(r) + 63) / 64 * (k + 2);
}

// Bytes of the area of a function with counts c.
uint64_t area_bytes(const function_counts &c, int32_t bw) {
  const uint64_t words = static_cast<uint64_t>(bw);
  return sizeof(pd_indexed_function) + 8 * (words > 0 ? words : 1) +
         c.suppressions * (sizeof(pd_indexed_suppression) + 8 * words) + round8(2 * uint64_t{c.keys}) +
         8 * chunk_words_of(c.rules, c.keys) + round8(2 * uint64_t{c.rules}) +
         c.rules * (sizeof(pd_indexed_rule) + 8 * words);
}

// Bytes of index one walked list slot may cost at most, with its share of
// a function's fixed part (every function walks at least two slots).
uint64_t slot_cost(int32_t bw) {
  const uint64_t words = static_cast<uint64_t>(bw);
  return sizeof(pd_indexed_rule) + 8 * words + 2 + 2 + 24 +
         (sizeof(pd_indexed_function) + 8 * (words + 1) + 2 * sizeof(pd_function_slot) + 32) / 2;
}

// Where a fill walk writes: the area of fn, laid out for counts c.
struct area {
  pd_indexed_function *fn;
  unsigned char *base;
};

// Walks the lists of the function entry at fn_off with the walk a check
// uses (ruledb/function_lists.h). Counts what it finds in *c and, with
// out, copies it into out's area (laid out for the counts of an earlier
// counting walk). Every walked slot costs one unit of *budget; returns
// false (and the entry is not indexed) when the budget would be exceeded.
bool walk_lists(pd_view v, uint64_t fn_off, int32_t bw, const uint64_t *initial, uint64_t *budget,
                function_counts *c, const area *out) {
  const size_t mask_bytes = 8 * static_cast<size_t>(bw);
  uint64_t slots = 0;
  *c = function_counts{};
  uint64_t seen[kPdMaxBitWords] = {};  // distinct keys met so far, by bit number
  auto within_budget = [&] { return ++slots <= *budget; };
  auto add_suppression = [&](const suppression_entry *sup) {
    if (out != nullptr) {
      unsigned char *at = out->base + out->fn->at_suppressions +
                          c->suppressions * (sizeof(pd_indexed_suppression) + mask_bytes);
      pd_indexed_suppression x{sup->bit, 0};
      memcpy(at, &x, sizeof x);
      if (bw > 0) memcpy(at + sizeof x, pd_suppression_mask(sup), mask_bytes);
    }
    ++c->suppressions;
  };
  auto add_rule = [&](const pattern_rule *rule) {
    const uint16_t key = key_of(pd_pattern_rule_mask(rule), initial, bw);
    if (key != kNoKey && ((seen[key / 64] >> (key % 64)) & 1) == 0) {
      seen[key / 64] |= uint64_t{1} << (key % 64);
      if (out != nullptr) reinterpret_cast<uint16_t *>(out->base + out->fn->at_keys)[c->keys] = key;
      ++c->keys;
    }
    if (out != nullptr) {
      reinterpret_cast<uint16_t *>(out->base + out->fn->at_rule_keys)[c->rules] = key;
      unsigned char *at = out->base + out->fn->at_rules + c->rules * (sizeof(pd_indexed_rule) + mask_bytes);
      const pattern_group *group = pd_group(v, rule->group);
      const pd_indexed_rule x{
          .rule = rule,
          .id = rule->id,
          .level = rule->level,
          .group_kind = group == nullptr ? kGroupNever : group->global != 0 ? kGroupGlobal : kGroupById,
          .group_id = group != nullptr ? group->id : 0,
      };
      memcpy(at, &x, sizeof x);
      if (bw > 0) memcpy(at + sizeof x, pd_pattern_rule_mask(rule), mask_bytes);
    }
    ++c->rules;
    return false;  // every rule is indexed
  };
  if (walk_function_lists(v, fn_off, bw, within_budget, add_suppression, add_rule) == list_walk_end::kRefused)
    return false;
  *budget -= slots;
  return true;
}

// Fills the chunk words of a function area whose start bits, rule keys
// and distinct keys are written.
void fill_chunks(const area &a) {
  const pd_indexed_function &fn = *a.fn;
  if (fn.chunk_words == 0) return;
  const uint32_t stride = fn.key_count + 2;
  auto *chunks = reinterpret_cast<uint64_t *>(a.base + fn.at_chunks);
  memset(chunks, 0, 8 * static_cast<size_t>(fn.chunk_words));
  const uint16_t *distinct = pd_distinct_keys(fn);
  const uint16_t *keys = pd_rule_keys(fn);
  const uint64_t *start = pd_start_bits(fn);
  for (uint32_t k = 0; k < fn.rule_count; ++k) {
    uint64_t *chunk = chunks + (k / 64) * stride;
    const uint64_t bit = uint64_t{1} << (k % 64);
    const uint16_t key = keys[k];
    if (key == kNoKey) {
      chunk[0] |= bit;
      chunk[1] |= bit;
      continue;
    }
    uint32_t i = 0;
    while (distinct[i] != key) ++i;  // present: recorded when first met
    chunk[2 + i] |= bit;
    if ((start[key / 64] >> (key % 64)) & 1) chunk[1] |= bit;
  }
}

// Lays out and fills the area at base for the function entry at off, whose
// lists hold c. Returns the area's size.
uint64_t fill_area(pd_view v, uint64_t off, int32_t bw, const uint64_t *initial, const function_counts &c,
                   uint64_t *budget, unsigned char *base) {
  const function_entry *e = pd_function(v, off);
  const uint64_t words = static_cast<uint64_t>(bw);
  const auto chunk_words = static_cast<uint32_t>(chunk_words_of(c.rules, c.keys));
  // The parts in layout order (see pd_indexed_function).
  const uint64_t at_suppressions = sizeof(pd_indexed_function) + 8 * (words > 0 ? words : 1);
  const uint64_t at_keys = at_suppressions + c.suppressions * (sizeof(pd_indexed_suppression) + 8 * words);
  const uint64_t at_chunks = at_keys + round8(2 * uint64_t{c.keys});
  const uint64_t at_rule_keys = at_chunks + 8 * uint64_t{chunk_words};
  const uint64_t at_rules = at_rule_keys + round8(2 * uint64_t{c.rules});
  const uint64_t end = at_rules + c.rules * (sizeof(pd_indexed_rule) + 8 * words);

  auto *fn = reinterpret_cast<pd_indexed_function *>(base);
  *fn = pd_indexed_function{
      .offset = off,
      .entry = e,
      .flags = e->flags,
      .name = pd_string(v, e->name),
      .data_db = pd_hs_database(v, e->data_db),
      .params_db = pd_hs_database(v, e->params_db),
      .script_db = pd_hs_database(v, e->script_db),
      .first_param_db = pd_hs_database(v, e->first_param_db),
      .second_param_db = pd_hs_database(v, e->second_param_db),
      .suppression_count = c.suppressions,
      .rule_count = c.rules,
      .key_count = c.keys,
      .chunk_words = chunk_words,
      .at_suppressions = static_cast<uint32_t>(at_suppressions),
      .at_keys = static_cast<uint32_t>(at_keys),
      .at_chunks = static_cast<uint32_t>(at_chunks),
      .at_rule_keys = static_cast<uint32_t>(at_rule_keys),
      .at_rules = static_cast<uint32_t>(at_rules),
      .letter = e->letter,
  };
  // Start bits: the initial bits, with the scan flags in word 0.
  auto *start = reinterpret_cast<uint64_t *>(base + sizeof(pd_indexed_function));
  start[0] = 0;
  if (bw > 0) memcpy(start, initial, 8 * words);
  start[0] |= e->flags & (kFnScanValue | kFnScanParams | kFnScanScript);

  const area a{fn, base};
  function_counts again;
  walk_lists(v, off, bw, initial, budget, &again, &a);
  fill_chunks(a);
  return end;
}

// The readable function entries reachable from the header, sorted and
// unique, in a new array (*count entries); null when it cannot be made.
uint64_t *function_offsets(pd_view v, uint64_t *count) {
  uint64_t reachable = 0;
  for_each_function_offset(v, [&](uint64_t) { ++reachable; });
  auto *offsets = static_cast<uint64_t *>(malloc(reachable * sizeof(uint64_t)));
  if (offsets == nullptr) return nullptr;
  uint64_t n = 0;
  for_each_function_offset(v, [&](uint64_t off) {
    if (pd_function(v, off) != nullptr) offsets[n++] = off;
  });
  qsort(offsets, n, sizeof(uint64_t), compare_offsets);
  uint64_t unique = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (unique == 0 || offsets[unique - 1] != offsets[i]) offsets[unique++] = offsets[i];
  *count = unique;
  return offsets;
}

// The walk budget of view: list slots whose index fits kIndexMaxBytes over
// twice the file size. Byte offsets inside an area are 32-bit: the budget
// keeps them in range too.
uint64_t walk_budget(pd_view v, int32_t bw) {
  const uint64_t budget = (2 * v.length + kIndexMaxBytes) / slot_cost(bw);
  const uint64_t area_limit = (uint64_t{1} << 31) / slot_cost(bw);
  return budget < area_limit ? budget : area_limit;
}

// First pass: how many of the count functions at offsets fit budget (the
// first ones, in order), and the bytes of their areas in *areas.
uint64_t functions_that_fit(pd_view v, const uint64_t *offsets, uint64_t count, int32_t bw,
                            const uint64_t *initial, uint64_t budget, uint64_t *areas) {
  *areas = 0;
  uint64_t functions = 0;
  for (; functions < count; ++functions) {
    function_counts c;
    if (!walk_lists(v, offsets[functions], bw, initial, &budget, &c, nullptr)) break;
    *areas += area_bytes(c, bw);
  }
  return functions;
}

// Second pass: the same walks, filling the areas from at and entering each
// function in the table of slot_mask + 1 slots (emptied first). budget
// replays the first pass's, so the same functions fit.
void fill_functions(pd_view v, const uint64_t *offsets, uint64_t functions, int32_t bw, const uint64_t *initial,
                    uint64_t budget, pd_function_slot *slots, uint32_t slot_mask, unsigned char *at) {
  for (uint64_t s = 0; s <= slot_mask; ++s) slots[s] = pd_function_slot{.offset = 0, .function = nullptr};
  for (uint64_t f = 0; f < functions; ++f) {
    function_counts c;
    uint64_t counting = budget;
    walk_lists(v, offsets[f], bw, initial, &counting, &c, nullptr);
    const auto *fn = reinterpret_cast<const pd_indexed_function *>(at);
    at += fill_area(v, offsets[f], bw, initial, c, &budget, at);
    uint32_t s = pattern_index_slot(offsets[f], slot_mask);
    while (slots[s].function != nullptr) s = (s + 1) & slot_mask;
    slots[s] = pd_function_slot{.offset = offsets[f], .function = fn};
  }
}

// Entries of the database list before its ending slot.
uint64_t listed_count_of(pd_view v, uint64_t list) {
  uint64_t listed = 0;
  while (pd_valid_offset(pd_offset_at(v, list, listed))) ++listed;
  return listed;
}

}  // namespace

bool pattern_index_build(pd_view v, pattern_index *index) {
  *index = pattern_index{};
  const pattern_db_header *h = pd_header(v);
  const int32_t bw = pd_bit_words(v);
  const uint64_t *initial = pd_words(v, h->initial_bits, bw);
  if (bw < 0 || initial == nullptr) return true;  // not reached after set-up's checks
  uint64_t unique = 0;
  uint64_t *offsets = function_offsets(v, &unique);
  if (offsets == nullptr) return false;

  const uint64_t budget = walk_budget(v, bw);
  uint64_t areas = 0;
  const uint64_t functions = functions_that_fit(v, offsets, unique, bw, initial, budget, &areas);
  const uint64_t listed = listed_count_of(v, h->database_list);
  uint64_t slot_count = 2;
  while (slot_count < 2 * functions) slot_count *= 2;

  // One block: the function table, the listed offsets, the areas.
  const uint64_t at_listed = slot_count * sizeof(pd_function_slot);
  const uint64_t at_areas = at_listed + listed * 8;
  auto *block = static_cast<unsigned char *>(malloc(at_areas + areas));
  if (block == nullptr) {
    free(offsets);
    return false;
  }
  auto *slots = reinterpret_cast<pd_function_slot *>(block);
  const auto slot_mask = static_cast<uint32_t>(slot_count - 1);
  fill_functions(v, offsets, functions, bw, initial, budget, slots, slot_mask, block + at_areas);
  free(offsets);
  auto *listed_offsets = reinterpret_cast<uint64_t *>(block + at_listed);
  for (uint64_t i = 0; i < listed; ++i) listed_offsets[i] = pd_offset_at(v, h->database_list, i);
  qsort(listed_offsets, listed, sizeof(uint64_t), compare_offsets);

  *index = pattern_index{
      .block = block,
      .slots = slots,
      .slot_mask = slot_mask,
      .bit_words = bw,
      .plain_ids = h->plain_ids,
      .confirm_table = h->confirm_table,
      .exclusion_db = pd_hs_database(v, h->exclusion_db),
      .domain_db = pd_hs_database(v, h->domain_db),
      .listed = listed_offsets,
      .listed_count = listed,
  };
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
