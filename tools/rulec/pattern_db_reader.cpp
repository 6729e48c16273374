// Decoding a pattern database image back into a PatternDb (see
// pattern_db_file.h). Every record is reached through the library's checked
// offset helpers, so a damaged file gives a SourceError, never a read
// outside the image.
#include <hs/hs.h>

#include "ruledb/offsets.h"
#include "tools/rulec/condition_names.h"
#include "tools/rulec/json_reader.h"
#include "tools/rulec/pattern_db_file.h"
#include "tools/rulec/source.h"

namespace rulec {
namespace {

// Walks words and bits upwards, so the names come out sorted by bit, the order the model requires
// of condition lists. db.conditions must already be filled, since bits from kFirstFreeBit on are
// looked up there by index.
std::vector<std::string> names_of_mask(const PatternDb &db, const uint64_t *words,
                                       int32_t bit_words, const std::string &place) {
  std::vector<std::string> out;
  for (int32_t w = 0; w < bit_words; ++w) {
    for (int b = 0; b < 64; ++b) {
      if (!((words[w] >> b) & 1)) continue;
      // Bits are numbered across words: bit 3 of word 1 is condition bit 1 * 64 + 3 = 67.
      int bit = w * 64 + b;
      if (const FixedCondition *f = fixed_condition_at(bit)) {
        out.emplace_back(f->name);
      } else if (bit >= tavo::kFirstFreeBit &&
                 static_cast<size_t>(bit - tavo::kFirstFreeBit) < db.conditions.size()) {
        out.push_back(db.conditions[bit - tavo::kFirstFreeBit].name);
      } else {
        throw SourceError(place, "bit " + std::to_string(bit) + " names no condition");
      }
    }
  }
  return out;
}

std::string name_of_bit(const PatternDb &db, int32_t bit, const std::string &place) {
  if (const FixedCondition *f = fixed_condition_at(bit)) return std::string(f->name);
  // The lower bound is tested before the subtraction, so the cast to size_t never sees a negative
  // difference.
  if (bit >= tavo::kFirstFreeBit &&
      static_cast<size_t>(bit - tavo::kFirstFreeBit) < db.conditions.size())
    return db.conditions[bit - tavo::kFirstFreeBit].name;
  throw SourceError(place, "bit " + std::to_string(bit) + " names no condition");
}

// Rebuilds one function from its entry at off. Two offset lists follow each other behind the
// entry, suppressions and then rules, and a single index i runs through both. Flags come last
// because they are split by what the decoded lists test.
PdFunction read_function(pd_view v, const PatternDb &db, uint64_t off, int32_t bit_words) {
  std::string place = "function entry at " + hex(off);
  const function_entry *fe = pd_function(v, off);
  if (fe == nullptr) throw SourceError(place, "outside the file or misaligned");
  PdFunction f;
  const char *name = pd_string(v, fe->name);
  if (name == nullptr) throw SourceError(place, "name offset is not a string inside the file");
  f.name = name;
  f.letter = static_cast<char>(fe->letter);
  uint64_t lists = pd_function_lists(off);
  uint64_t i = 0;
  for (uint64_t s; pd_valid_offset(s = pd_offset_at(v, lists, i)); ++i) {
    const suppression_entry *e = pd_suppression(v, s, bit_words);
    if (e == nullptr) throw SourceError(place, "suppression entry " + hex(s) + " outside the file");
    PdSuppression sup;
    sup.clear = name_of_bit(db, e->bit, place);
    sup.when = names_of_mask(db, pd_suppression_mask(e), bit_words, place);
    f.suppressions.push_back(std::move(sup));
  }
  // i stands on the entry that ended the suppression list; stepping over it reaches the first
  // rule. With two suppressions the terminator is at index 2 and the rules start at 3.
  for (++i; ; ++i) {
    uint64_t r = pd_offset_at(v, lists, i);
    if (!pd_valid_offset(r)) break;
    const pattern_rule *pr = pd_pattern_rule(v, r, bit_words);
    if (pr == nullptr) throw SourceError(place, "pattern rule " + hex(r) + " outside the file");
    PdRule rule;
    rule.id = pr->id;
    rule.kind = pr->kind;
    rule.level = pr->level;
    // The record refers to its group by file offset, whereas the model keeps the group's id, so
    // the group record is read here to translate.
    const pattern_group *g = pd_group(v, pr->group);
    if (g == nullptr) throw SourceError(place, "rule " + std::to_string(pr->id) + " has no group");
    rule.group = g->id;
    // An absent offset leaves info unset, which the model keeps distinct from an empty text; a
    // present offset must lead to a string.
    if (pd_valid_offset(pr->info)) {
      const char *info = pd_string(v, pr->info);
      if (info == nullptr) throw SourceError(place, "rule info is not a string inside the file");
      rule.info = info;
    }
    rule.when = names_of_mask(db, pd_pattern_rule_mask(pr), bit_words, place);
    f.rules.push_back(std::move(rule));
  }
  // Needs f.suppressions and f.rules complete, because the derived flags follow from the
  // conditions they test.
  uint64_t derived = derived_flags(db, f);
  f.listed = (fe->flags & tavo::kFnInfoBit) != 0;
  // Keeps only what the other fields cannot give back, matching normalize_flags. If the derived
  // flags are 0x6 and the file holds 0x17, bit 0 becomes listed and extra_flags is 0x10.
  f.extra_flags = fe->flags & ~(derived | tavo::kFnInfoBit);
  // Each scan the rules need has its database, and it is a database.
  const uint64_t dbs[5] = {fe->data_db, fe->params_db, fe->script_db, fe->first_param_db,
                           fe->second_param_db};
  for (const ScanTarget &t : kScanTargets) {
    // The enumerator is used as the index, so dbs must list its offsets in the order ScanOn
    // declares them.
    uint64_t d = dbs[static_cast<int>(t.on)];
    // A database is demanded only when a rule or suppression needs that scan; a function without
    // script conditions may lack the script database.
    if ((derived & t.flag) && pd_hs_database(v, d) == nullptr)
      throw SourceError(place, std::string(t.name) + " database missing or damaged");
  }
  return f;
}

// The header of v, checked: magic, version and bit_words.
const pattern_db_header &checked_header(pd_view v) {
  const pattern_db_header *h = pd_header(v);
  if (h == nullptr) throw SourceError("header", "file too short for a pattern database");
  if (h->magic != tavo::kPdMagic) throw SourceError("header", "bad magic number");
  if (h->version != tavo::kPdVersion)
    throw SourceError("header", "unsupported version " + std::to_string(h->version));
  // A negative count marks an unusable header. Refusing it here lets later code use bit_words as a
  // loop bound and cast it to size_t.
  if (pd_bit_words(v) < 0) throw SourceError("header", "bit_words out of range");
  return *h;
}

// The catalog this compiler stores (JSON text at the header's catalog).
json read_catalog(pd_view v, const pattern_db_header &h) {
  const char *catalog_text = pd_string(v, h.catalog);
  if (catalog_text == nullptr) throw SourceError("header", "no catalog: not written by this compiler");
  try {
    return json::parse(catalog_text);
  } catch (const json::exception &e) {
    throw SourceError("catalog", std::string("damaged: ") + e.what());
  }
}

// The catalog's conditions, exclusions and domains into db, read as the
// source's are.
void read_catalog_sources(const json &catalog, PatternDb &db) {
  // A missing key makes at() throw a json exception, which is turned into a SourceError like other
  // damage.
  try {
    json partial = {{"conditions", catalog.at("conditions")},
                    {"exclusions", catalog.at("exclusions")},
                    {"blacklisted_domains", catalog.at("blacklisted_domains")}};
    PatternDb cat = read_pattern_db(partial, "catalog");
    // Only these three lists are moved over, so the signature already stored in db is kept.
    db.conditions = std::move(cat.conditions);
    db.exclusions = std::move(cat.exclusions);
    db.blacklisted_domains = std::move(cat.blacklisted_domains);
  } catch (const json::exception &e) {
    throw SourceError("catalog", std::string("damaged: ") + e.what());
  }
}

// The groups at the catalog's group table.
std::vector<PdGroup> read_groups(pd_view v, const json &catalog) {
  std::vector<PdGroup> out;
  // A catalog without a group table yields an empty group list instead of an error.
  const json &groups = catalog.value("group_table", json::array());
  for (const json &g : groups) {
    // An entry that is not an unsigned number becomes 0, the layout's value for an absent offset.
    uint64_t off = g.is_number_unsigned() ? g.get<uint64_t>() : 0;
    const pattern_group *pg = pd_group(v, off);
    if (pg == nullptr) throw SourceError("catalog", "group offset outside the file");
    out.push_back(PdGroup{pg->id, pg->global != 0});
  }
  return out;
}

// Each confirmed condition has its entry in the confirmation table, in
// order, setting the condition's bit.
void check_confirmations(pd_view v, const pattern_db_header &h, const PatternDb &db) {
  int confirm_k = 0;
  for (size_t i = 0; i < db.conditions.size(); ++i) {
    // Conditions without a confirmation take no table entry, so confirm_k falls behind i. If
    // conditions 0 and 2 are confirmed, they use entries 0 and 1, which must set bits
    // kFirstFreeBit and kFirstFreeBit + 2.
    if (!db.conditions[i].confirm) continue;
    uint64_t off = pd_offset_at(v, h.confirm_table, confirm_k++);
    const confirm_entry *ce = pd_confirm(v, off);
    std::string place = "confirmation of condition \"" + db.conditions[i].name + "\"";
    if (ce == nullptr) throw SourceError(place, "missing or damaged");
    if (ce->bit != tavo::kFirstFreeBit + static_cast<int32_t>(i))
      throw SourceError(place, "sets bit " + std::to_string(ce->bit));
  }
}

}  // namespace

// The order of steps matters: the header gives bit_words and the catalog, the catalog gives the
// condition names, and only then can masks in the initial bits, suppressions and rules be turned
// into names.
PatternDb read_pattern_db_file(const unsigned char *data, uint64_t length) {
  pd_view v{data, length};
  const pattern_db_header &h = checked_header(v);
  const int32_t bit_words = pd_bit_words(v);
  const json catalog = read_catalog(v, h);

  PatternDb db;
  db.signature = h.signature;
  read_catalog_sources(catalog, db);
  // Each word holds 64 condition bits, so two words allow bits 0 to 127. The last catalog
  // condition must fit, otherwise no mask in the file could hold its bit.
  if (tavo::kFirstFreeBit + db.conditions.size() > static_cast<size_t>(bit_words) * 64)
    throw SourceError("header", "bit_words too small for the catalog's conditions");

  const uint64_t *initial = pd_words(v, h.initial_bits, bit_words);
  if (initial == nullptr) throw SourceError("header", "initial_bits outside the file");
  db.initial_bits = names_of_mask(db, initial, bit_words, "initial_bits");
  db.groups = read_groups(v, catalog);
  check_confirmations(v, h, db);

  // The function list starts at a fixed place in the image and has no stored count; the first
  // invalid offset ends it.
  for (uint64_t i = 0;; ++i) {
    uint64_t off = pd_offset_at(v, kPdFunctionsArray, i);
    if (!pd_valid_offset(off)) break;
    db.functions.push_back(read_function(v, db, off, bit_words));
  }
  // The request-start function has the same entry form but is reached from the header, not the
  // list; without an offset, request_start stays empty.
  if (pd_valid_offset(h.rinit_function)) db.request_start = read_function(v, db, h.rinit_function, bit_words);
  // The pattern texts come from the catalog, so this checks that the compiled form they stand for
  // is present too; with no exclusions, no database is required.
  if (!db.exclusions.empty() && pd_hs_database(v, h.exclusion_db) == nullptr)
    throw SourceError("header", "exclusion database missing or damaged");
  if (!db.blacklisted_domains.empty() && pd_hs_database(v, h.domain_db) == nullptr)
    throw SourceError("header", "domain database missing or damaged");
  return db;
}

}  // namespace rulec
