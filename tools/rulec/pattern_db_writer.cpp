// Writing the pattern database image (see pattern_db_file.h).
#include <hs/hs.h>
#include <pcre.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ruledb/pattern_db_records.h"
#include "tools/rulec/condition_names.h"
#include "tools/rulec/json_reader.h"
#include "tools/rulec/pattern_db_file.h"
#include "tools/rulec/source.h"

namespace rulec {
namespace {

// Builds one contiguous byte image in which records refer to each other by image offset; an
// optional item's offset is 0 when it is absent, and kListEnd closes the offset lists.
// write_pattern_db drives the work: it reserves room for the header, appends masks, groups,
// confirmation entries, functions, databases and the catalog, then fills in the header once the
// offsets are known. Groups and confirmation entries have to precede the functions, because rule
// records store group offsets and Hyperscan ids depend on confirm_index. place_database adds what
// it places to one shared database_list, which is closed after the last database.
constexpr uint64_t kListEnd = tavo::kPdInvalidOffset;

// Append-only file image with aligned placement.
class Image {
 public:
  // Rounds the current end up to align and zero-fills both the gap and the new block: with 13
  // bytes used and align 8, the block starts at (13 + 7) / 8 * 8 = 16. Growing can move the
  // buffer, so callers keep offsets and not pointers.
  uint64_t reserve(uint64_t size, uint64_t align) {
    uint64_t off = (bytes_.size() + align - 1) / align * align;
    bytes_.resize(off + size, 0);
    return off;
  }
  // A zero size skips the copy, since an empty vector's data may be null, but the returned offset
  // is still aligned and padding may have been added.
  uint64_t append(const void *data, uint64_t size, uint64_t align) {
    uint64_t off = reserve(size, align);
    if (size) std::memcpy(bytes_.data() + off, data, size);
    return off;
  }
  // Copies the terminating NUL as well, so the text can be used in place as a C string. Alignment
  // 1 packs strings without padding.
  uint64_t append_string(const std::string &s) { return append(s.c_str(), s.size() + 1, 1); }
  // Overwrites in place and does not grow the image, so [off, off + size) must have been reserved
  // before.
  void put(uint64_t off, const void *data, uint64_t size) {
    std::memcpy(bytes_.data() + off, data, size);
  }
  void put_u64(uint64_t off, uint64_t v) { put(off, &v, 8); }
  // Moves the bytes out, so this has to be the last use of the image.
  std::vector<unsigned char> take() { return std::move(bytes_); }
  uint64_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

// The id is what Hyperscan reports on a match. It need not be unique within a database: the
// exclusion and domain patterns all share id 0.
struct HsPattern {
  std::string regex;
  unsigned flags;
  unsigned id;
};

// Deleter for unique_ptr, so that the database is released when a later step of place_database
// throws.
struct HsFree {
  void operator()(hs_database_t *db) const { hs_free_database(db); }
};

// Compiles patterns into one block-mode database and places its in-memory
// form at a 64-aligned offset of the image. Returns the offset (0 when
// there are no patterns).
uint64_t place_database(Image &img, const std::vector<HsPattern> &patterns,
                        const std::string &what, std::vector<uint64_t> &database_list) {
  // Hyperscan refuses to compile an empty set. 0 can stand for no database because the header
  // occupies that offset.
  if (patterns.empty()) return 0;
  // Three parallel arrays, as hs_compile_multi expects. The expression pointers borrow from
  // patterns, which must stay unchanged until the compilation is done.
  std::vector<const char *> exprs;
  std::vector<unsigned> flags, ids;
  for (const HsPattern &p : patterns) {
    exprs.push_back(p.regex.c_str());
    flags.push_back(p.flags);
    ids.push_back(p.id);
  }
  hs_database_t *raw = nullptr;
  hs_compile_error_t *err = nullptr;
  // The null platform argument makes Hyperscan compile for the CPU of the machine running this
  // tool.
  if (hs_compile_multi(exprs.data(), flags.data(), ids.data(),
                       static_cast<unsigned>(exprs.size()), HS_MODE_BLOCK, nullptr, &raw,
                       &err) != HS_SUCCESS) {
    // The message belongs to err, so it is copied before err is freed.
    std::string msg = err ? err->message : "unknown error";
    hs_free_compile_error(err);
    throw SourceError(what, "Hyperscan database does not compile: " + msg);
  }
  std::unique_ptr<hs_database_t, HsFree> db(raw);
  char *ser = nullptr;
  size_t ser_len = 0, size = 0;
  if (hs_serialize_database(db.get(), &ser, &ser_len) != HS_SUCCESS)
    throw SourceError(what, "Hyperscan database cannot be serialized");
  std::unique_ptr<char, decltype(&std::free)> ser_owner(ser, &std::free);
  // The in-memory form has its own size, which differs from ser_len; the buffer and the stored
  // block are sized by this one.
  if (hs_serialized_database_size(ser, ser_len, &size) != HS_SUCCESS)
    throw SourceError(what, "Hyperscan database size unknown");
  // The in-memory form places its bytecode relative to the address's
  // position in a 64-byte line, so it is built in a 64-aligned buffer and
  // lands at a 64-aligned offset of a page-aligned mapping.
  size_t rounded = (size + 63) / 64 * 64;
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 1000 bytes
  // become 1024.
  std::unique_ptr<void, decltype(&std::free)> buf(std::aligned_alloc(64, rounded), &std::free);
  if (!buf) throw SourceError(what, "out of memory");
  // Bytes that the placement leaves untouched then reach the image as zeros, not as heap
  // leftovers.
  std::memset(buf.get(), 0, rounded);
  if (hs_deserialize_database_at(ser, ser_len, static_cast<hs_database_t *>(buf.get())) !=
      HS_SUCCESS)
    throw SourceError(what, "Hyperscan database cannot be placed");
  uint64_t off = img.append(buf.get(), size, 64);
  database_list.push_back(off);
  return off;
}

// Packs named conditions into 64-bit words: bit 70 sets word 70 / 64 = 1 to 1 << 6. A repeated
// name changes nothing because bits are ORed in. Each bit has to be below 64 * bit_words, as the
// index is not checked here.
std::vector<uint64_t> mask_of(const PatternDb &db, const std::vector<std::string> &when,
                              int32_t bit_words) {
  std::vector<uint64_t> mask(bit_words, 0);
  for (const std::string &n : when) {
    int bit = condition_bit(db, n);
    mask[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  return mask;
}

// Gathers pointers into f, so f must outlive the result and stay unmodified. write_function and
// derived_flags both use this list, which keeps the databases and the flags based on the same
// conditions. The condition that a suppression clears is not part of it.
void collect_when(const PdFunction &f, std::vector<const std::vector<std::string> *> &out) {
  for (const PdSuppression &s : f.suppressions) out.push_back(&s.when);
  for (const PdRule &r : f.rules) out.push_back(&r.when);
}

// Writes one function entry (and what it refers to); returns its offset.
uint64_t write_function(Image &img, const PatternDb &db, const PdFunction &f, int32_t bit_words,
                        uint32_t plain_ids, const std::vector<int> &confirm_index,
                        const std::vector<uint64_t> &group_offsets, const std::string &place,
                        std::vector<uint64_t> &database_list) {
  uint64_t name_off = img.append_string(f.name);
  std::vector<uint64_t> sup_offs, rule_offs;
  for (const PdSuppression &s : f.suppressions) {
    suppression_entry e{};
    e.bit = condition_bit(db, s.clear);
    // One block holds the entry and its mask, so the mask words start right behind the entry and
    // need no offset of their own. Rules below use the same layout.
    uint64_t off = img.reserve(sizeof e + 8ULL * bit_words, 8);
    img.put(off, &e, sizeof e);
    std::vector<uint64_t> mask = mask_of(db, s.when, bit_words);
    if (bit_words) img.put(off + sizeof e, mask.data(), 8ULL * bit_words);
    sup_offs.push_back(off);
  }
  for (const PdRule &r : f.rules) {
    pattern_rule pr{};
    pr.id = r.id;
    pr.kind = r.kind;
    pr.level = r.level;
    // Turns the rule's group id into the offset of that group's record. An id that matches no
    // group leaves pr.group at 0, and with a repeated id the later group wins.
    for (size_t g = 0; g < db.groups.size(); ++g)
      if (db.groups[g].id == r.group) pr.group = group_offsets[g];
    // An empty info text still gets an offset, that of its lone terminator, so it stays distinct
    // from an absent one, which is 0.
    pr.info = r.info ? img.append_string(*r.info) : 0;
    uint64_t off = img.reserve(sizeof pr + 8ULL * bit_words, 8);
    img.put(off, &pr, sizeof pr);
    std::vector<uint64_t> mask = mask_of(db, r.when, bit_words);
    if (bit_words) img.put(off + sizeof pr, mask.data(), 8ULL * bit_words);
    rule_offs.push_back(off);
  }

  // One database per scan target with the conditions the function tests.
  std::vector<const std::vector<std::string> *> whens;
  collect_when(f, whens);
  // Indexed by the numeric value of the scan target; the assignments to fe below depend on that
  // numbering, so the enum's order and these five fields have to change together.
  uint64_t db_offs[5] = {0, 0, 0, 0, 0};
  for (const ScanTarget &t : kScanTargets) {
    std::vector<HsPattern> patterns;
    for (size_t i = 0; i < db.conditions.size(); ++i) {
      const Condition &c = db.conditions[i];
      if (c.on != t.on) continue;
      // Conditions that no suppression or rule of this function tests are left out of its
      // databases.
      bool used = false;
      for (const auto *w : whens)
        for (const std::string &n : *w) used |= n == c.name;
      if (!used) continue;
      unsigned bit = tavo::kFirstFreeBit + static_cast<unsigned>(i);
      // A condition with a confirmation pattern gets an id from plain_ids upwards, any other its
      // bit number. With bit_words 2, plain_ids is 128, so confirmation entry 3 reports id 131
      // while an unconfirmed condition at bit 70 reports 70.
      unsigned id = confirm_index[i] >= 0 ? plain_ids + static_cast<unsigned>(confirm_index[i]) : bit;
      patterns.push_back({c.regex, hs_flag_value(c.flags), id});
    }
    db_offs[static_cast<int>(t.on)] =
        place_database(img, patterns, place + " (" + std::string(t.name) + " database)", database_list);
  }

  function_entry fe{};
  fe.name = name_off;
  fe.letter = static_cast<int8_t>(f.letter);
  // Combines what the conditions imply, the listed mark and the remaining bits that
  // normalize_flags left in extra_flags.
  fe.flags = derived_flags(db, f) | (f.listed ? tavo::kFnInfoBit : 0) | f.extra_flags;
  fe.data_db = db_offs[0];
  fe.params_db = db_offs[1];
  fe.script_db = db_offs[2];
  fe.first_param_db = db_offs[3];
  fe.second_param_db = db_offs[4];
  // Each list needs one more slot for its end marker: 2 suppressions and 3 rules take 3 + 4 = 7
  // slots, or 56 bytes.
  uint64_t lists = sup_offs.size() + 1 + rule_offs.size() + 1;
  uint64_t off = img.reserve(sizeof fe + 8 * lists, 8);
  img.put(off, &fe, sizeof fe);
  // Both lists follow the entry directly, suppressions first. The rule list has no offset of its
  // own; it begins after the first kListEnd.
  uint64_t at = off + sizeof fe;
  for (uint64_t s : sup_offs) img.put_u64(at, s), at += 8;
  img.put_u64(at, kListEnd), at += 8;
  for (uint64_t r : rule_offs) img.put_u64(at, r), at += 8;
  img.put_u64(at, kListEnd);
  return off;
}

}  // namespace

// ORs together the flags needed by the conditions the function tests: a fixed condition brings its
// needs_flag, a database condition the flag of its scan target. A name found in neither place adds
// nothing.
uint64_t derived_flags(const PatternDb &db, const PdFunction &f) {
  std::vector<const std::vector<std::string> *> whens;
  collect_when(f, whens);
  uint64_t flags = 0;
  for (const auto *w : whens) {
    for (const std::string &n : *w) {
      // Fixed names are looked up first, so a database condition of the same name would not
      // contribute its target's flag.
      if (const FixedCondition *fc = fixed_condition(n)) {
        flags |= fc->needs_flag;
        continue;
      }
      for (const Condition &c : db.conditions)
        if (c.name == n) flags |= scan_target(c.on).flag;
    }
  }
  return flags;
}

// Removes from extra_flags the bits write_function adds by itself, so extra_flags keeps just the
// remainder. kFnInfoBit is dropped even when the function is not listed, which makes listed its
// single source. Running this twice gives the same result.
void normalize_flags(PatternDb &db) {
  for (PdFunction &f : db.functions) f.extra_flags &= ~(derived_flags(db, f) | tavo::kFnInfoBit);
  if (db.request_start)
    db.request_start->extra_flags &= ~(derived_flags(db, *db.request_start) | tavo::kFnInfoBit);
}

namespace {

// The group records, in the source's order; their offsets.
std::vector<uint64_t> write_groups(Image &img, const PatternDb &db) {
  // Entry i belongs to db.groups[i]; write_function relies on this pairing.
  std::vector<uint64_t> group_offsets;
  for (const PdGroup &g : db.groups) {
    const pattern_group pg{.id = g.id, .pad0 = 0, .global = g.global ? 1 : 0};
    group_offsets.push_back(img.append(&pg, sizeof pg, 8));
  }
  return group_offsets;
}

// Confirmation entries: compiled anchored PCRE images stored in place.
// Sets confirm_index[i] to condition i's place in the confirmation table
// (-1: none); returns the table's offset (0 when no condition confirms).
uint64_t write_confirm_entries(Image &img, const PatternDb &db, std::vector<int> &confirm_index) {
  // Sized for all conditions up front, because write_function looks up any condition here,
  // including those without a confirmation.
  confirm_index.assign(db.conditions.size(), -1);
  std::vector<uint64_t> confirm_offs;
  for (size_t i = 0; i < db.conditions.size(); ++i) {
    const Condition &c = db.conditions[i];
    if (!c.confirm) continue;
    const char *err = nullptr;
    int erroff = 0;
    // Anchored, so a match has to begin exactly at the offset where matching starts. The
    // condition's own flags apply here as they do to its Hyperscan pattern.
    pcre *re = pcre_compile(c.confirm->c_str(), PCRE_ANCHORED | pcre_options(c.flags), &err, &erroff,
                            nullptr);
    std::string place = "/pattern_database/conditions/" + std::to_string(i) + "/confirm";
    if (re == nullptr) throw SourceError(place, "regular expression does not compile: " + std::string(err));
    size_t size = 0;
    // PCRE keeps a compiled pattern in one contiguous block, so copying this many bytes from re
    // stores all of it. The null table argument above selects PCRE's built-in character tables.
    pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size);
    confirm_entry ce{};
    // Must be the same formula as in write_function, since both number a condition by its position
    // in db.conditions.
    ce.bit = tavo::kFirstFreeBit + static_cast<int32_t>(i);
    ce.extra = 0;
    uint64_t off = img.reserve(sizeof ce + size, 8);
    img.put(off, &ce, sizeof ce);
    img.put(off + sizeof ce, re, size);
    pcre_free(re);
    // Taken before the push, so it is this entry's own position. If conditions 1 and 3 of four
    // confirm, confirm_index becomes -1, 0, -1, 1.
    confirm_index[i] = static_cast<int>(confirm_offs.size());
    confirm_offs.push_back(off);
  }
  if (confirm_offs.empty()) return 0;
  // This table has no end marker. Its entry k belongs to pattern id plain_ids + k.
  return img.append(confirm_offs.data(), 8 * confirm_offs.size(), 8);
}

// Where the function entries went.
struct WrittenFunctions {
  std::vector<uint64_t> offsets;  // of db.functions, in order
  uint64_t fopen = 0;             // the entry named "fopen", or 0
  uint64_t request_start = 0;     // the request-start entry, or 0
};

// Every function entry, then the request-start entry, with what they refer
// to; their databases are added to database_list.
WrittenFunctions write_functions(Image &img, const PatternDb &db, int32_t bit_words, uint32_t plain_ids,
                                 const std::vector<int> &confirm_index,
                                 const std::vector<uint64_t> &group_offsets, std::vector<uint64_t> &database_list) {
  WrittenFunctions out;
  for (size_t i = 0; i < db.functions.size(); ++i) {
    uint64_t off = write_function(img, db, db.functions[i], bit_words, plain_ids, confirm_index,
                                  group_offsets, "/pattern_database/functions/" + std::to_string(i),
                                  database_list);
    out.offsets.push_back(off);
    // If several functions carry this name, the last one is kept.
    if (db.functions[i].name == "fopen") out.fopen = off;
  }
  if (db.request_start)
    out.request_start = write_function(img, db, *db.request_start, bit_words, plain_ids, confirm_index,
                                       group_offsets, "/pattern_database/request_start", database_list);
  return out;
}

// The catalog: the source's conditions, exclusions and domains with the
// group table, as JSON text; its offset.
uint64_t write_catalog(Image &img, const PatternDb &db, const std::vector<uint64_t> &group_offsets) {
  json catalog;
  json full = to_json(db);
  catalog["conditions"] = full["conditions"];
  catalog["exclusions"] = full["exclusions"];
  catalog["blacklisted_domains"] = full["blacklisted_domains"];
  // These are image offsets in the order of db.groups, so the group records have to be in place
  // before the catalog is written.
  catalog["group_table"] = group_offsets;
  return img.append_string(catalog.dump());
}

}  // namespace

// Works on a copy, so that normalizing the flags leaves the caller's database as it was.
std::vector<unsigned char> write_pattern_db(const PatternDb &db_in) {
  PatternDb db = db_in;
  normalize_flags(db);
  Image img;
  // Rounds up to whole words so that the last condition's bit still fits: 130 bits in total give
  // (130 + 63) / 64 = 3 words.
  const int32_t bit_words =
      static_cast<int32_t>((tavo::kFirstFreeBit + db.conditions.size() + 63) / 64);
  // The first number past every mask bit, so confirmation ids cannot collide with bit numbers; 3
  // words give 192.
  const uint32_t plain_ids = static_cast<uint32_t>(bit_words) * 64;

  // The header and the functions array are written last, in place.
  uint64_t header_size = sizeof(pattern_db_header) + 8 * (db.functions.size() + 1);
  // The first reservation on an empty image lands at offset 0, where the header is put later. It
  // also keeps 0 from being the offset of anything else.
  img.reserve(header_size, 8);

  uint64_t initial_off = img.reserve(8ULL * bit_words, 8);
  std::vector<uint64_t> initial = mask_of(db, db.initial_bits, bit_words);
  if (bit_words) img.put(initial_off, initial.data(), 8ULL * bit_words);

  const std::vector<uint64_t> group_offsets = write_groups(img, db);
  std::vector<int> confirm_index;
  const uint64_t confirm_table = write_confirm_entries(img, db, confirm_index);
  std::vector<uint64_t> database_list;
  const WrittenFunctions functions =
      write_functions(img, db, bit_words, plain_ids, confirm_index, group_offsets, database_list);

  std::vector<HsPattern> excl, dom;
  // With id 0 throughout, a match tells that some pattern hit but not which one.
  for (const std::string &p : db.exclusions) excl.push_back({p, 0, 0});
  for (const std::string &p : db.blacklisted_domains) dom.push_back({p, 0, 0});
  uint64_t exclusion_db = place_database(img, excl, "/pattern_database/exclusions", database_list);
  uint64_t domain_db = place_database(img, dom, "/pattern_database/blacklisted_domains", database_list);

  // Has to come after the last place_database call, or later databases would sit behind the end
  // marker. Absent databases are not in this list.
  database_list.push_back(kListEnd);
  uint64_t database_list_off = img.append(database_list.data(), 8 * database_list.size(), 8);
  const uint64_t catalog_off = write_catalog(img, db, group_offsets);

  const pattern_db_header h{
      .magic = tavo::kPdMagic,
      .version = tavo::kPdVersion,
      .signature = db.signature,
      .bit_words = bit_words,
      .plain_ids = plain_ids,
      .pad0 = 0,
      .initial_bits = initial_off,
      .catalog = catalog_off,
      .confirm_table = confirm_table,
      .database_list = database_list_off,
      .exclusion_db = exclusion_db,
      .domain_db = domain_db,
      .rinit_function = functions.request_start,
      .fopen_function = functions.fopen,
  };
  img.put(0, &h, sizeof h);
  // The function offsets fill the rest of the first reservation, and the end marker takes the
  // extra slot counted in header_size.
  uint64_t at = sizeof h;
  for (uint64_t off : functions.offsets) img.put_u64(at, off), at += 8;
  img.put_u64(at, kListEnd);
  return img.take();
}

}  // namespace rulec
