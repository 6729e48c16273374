// Decoding rule regions from their bytes (see region_file.h).
#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "containers/map_layout.h"
#include "ruledb/records.h"
#include "tools/rulec/json_reader.h"
#include "tools/rulec/region_file.h"

namespace rulec {
namespace {

// Rebuilds the model structures from a region's raw bytes. The decode functions wrap the view in a
// Reader, take the root address from pointer slot 0 and follow recorded addresses from there.
// Those addresses are not dereferenced as they stand: at() checks them against the region and
// translates them from base to mem, and the typed, string and byte readers all go through it. List
// and chain walks carry a node budget, so a cycle ends in a SourceError. The results are copies
// that do not depend on the region afterwards.
class Reader {
 public:
  explicit Reader(RegionView v) : v_(v) {}

  // The bytes at recorded address addr, when [addr, addr + n) lies inside
  // the region; else a SourceError naming what was being read.
  const unsigned char *at(uint64_t addr, uint64_t n, const char *what) const {
    // The order of the tests avoids overflow: the subtractions run once addr is known to be in
    // range, and addr + n is not computed. With base 1000 and size 100, address 1090 passes for 10
    // bytes and fails for 11.
    if (addr < v_.base || addr - v_.base > v_.size || n > v_.size - (addr - v_.base))
      throw SourceError(what, "address " + hex(addr) + " outside the region");
    return v_.mem + (addr - v_.base);
  }
  // Checks the record itself, not what it points to: pointers inside it are still recorded
  // addresses and need their own call. Callers test optional pointers for null first.
  template <class T>
  const T *rec(const void *addr, const char *what) const {
    return reinterpret_cast<const T *>(at(reinterpret_cast<uint64_t>(addr), sizeof(T), what));
  }
  uint64_t addr_of(const void *p) const {
    return v_.base + static_cast<uint64_t>(static_cast<const unsigned char *>(p) - v_.mem);
  }
  // Checks one byte, then searches for the terminator no further than the end of the region. The
  // terminator is not part of the result.
  std::string str(const void *addr, const char *what) const {
    const unsigned char *p = at(reinterpret_cast<uint64_t>(addr), 1, what);
    uint64_t avail = v_.size - (p - v_.mem);
    const void *end = std::memchr(p, 0, avail);
    if (end == nullptr) throw SourceError(what, "string runs past the region");
    return std::string(reinterpret_cast<const char *>(p), static_cast<const unsigned char *>(end) - p);
  }
  // For data with a stored length, which may contain NUL bytes. Even with length 0 the address has
  // to lie in the region or exactly at its end.
  std::string bytes(const void *addr, uint64_t len, const char *what) const {
    const unsigned char *p = at(reinterpret_cast<uint64_t>(addr), len, what);
    return std::string(reinterpret_cast<const char *>(p), len);
  }
  // Bound for any walk: no list can hold more nodes than fit in the region.
  uint64_t max_nodes(uint64_t node_size) const { return v_.size / node_size + 1; }

  // Finds the root structure: the header holds the pointer table's address at byte 24 and its
  // entry count at byte 48, and the table's first entry is the root's address. Neither a missing
  // table nor an empty slot is accepted, so callers get a nonzero address, which is still
  // unchecked.
  uint64_t pointer_slot0() const {
    const unsigned char *h = at(v_.base, 56, "region header");
    uint64_t table, count;
    std::memcpy(&table, h + 24, 8);
    std::memcpy(&count, h + 48, 8);
    if (table == 0 || count == 0) throw SourceError("region header", "no pointer table");
    uint64_t slot;
    std::memcpy(&slot, at(table, 8, "pointer table"), 8);
    if (slot == 0) throw SourceError("pointer table", "slot 0 is empty");
    return slot;
  }

  // Key -> value bytes (value_len of them) of a stored map.
  std::vector<std::pair<std::string, std::string>> map(const stored_map &m, uint64_t value_len,
                                                       const char *what) const {
    std::vector<std::pair<std::string, std::string>> out;
    // With value_len 0 the values come back empty, which suits callers that want just the keys,
    // though the value addresses are still range-checked.
    for (auto &[key, value] : map_nodes(m, what))
      out.emplace_back(key, bytes(reinterpret_cast<const void *>(value), value_len, what));
    return out;
  }

  // Key -> value address of every node of a stored map, chains checked.
  std::vector<std::pair<std::string, uint64_t>> map_nodes(const stored_map &m, const char *what) const {
    std::vector<std::pair<std::string, uint64_t>> out;
    if (m.bucket_count == 0) return out;
    // Each bucket is an 8-byte pointer, so a larger count could not fit in the region.
    if (m.bucket_count > v_.size / 8) throw SourceError(what, "bucket count too large");
    const unsigned char *buckets = at(reinterpret_cast<uint64_t>(m.buckets), 8ULL * m.bucket_count, what);
    // One budget covers all buckets together. It counts the fixed part in front of the key, the
    // least a node can occupy.
    uint64_t budget = max_nodes(tavo::kNodeKeyOffset);
    for (uint32_t i = 0; i < m.bucket_count; ++i) {
      uint64_t node;
      std::memcpy(&node, buckets + 8ULL * i, 8);
      while (node != 0) {
        if (budget-- == 0) throw SourceError(what, "chain loops");
        const unsigned char *n = at(node, tavo::kNodeKeyOffset, what);
        uint64_t value, next;
        uint32_t hash;
        std::memcpy(&hash, n, 4);
        std::memcpy(&value, n + tavo::kNodeValueOffset, 8);
        std::memcpy(&next, n + tavo::kNodeNextOffset, 8);
        std::string key = str(reinterpret_cast<const void *>(node + tavo::kNodeKeyOffset), what);
        // Masking with bucket_count - 1 selects the bucket when the count is a power of two: hash
        // 29 with 8 buckets gives 29 & 7 = 5. A chain that strays into another bucket's nodes is
        // caught here as well.
        if (tavo::map_hash(key.c_str()) != hash || (hash & (m.bucket_count - 1)) != i)
          throw SourceError(what, "key \"" + key + "\" has a wrong hash or bucket");
        out.emplace_back(key, value);
        node = next;
      }
    }
    // Catches chains that were cut short, which look valid node by node.
    if (out.size() != m.node_count) throw SourceError(what, "node count does not match");
    return out;
  }

  // Returns the strings in stored order, unsorted, because fp_map pairs them with its lists by
  // position. An empty set returns before its items pointer is looked at.
  std::vector<std::string> set(const stored_set &s, const char *what) const {
    std::vector<std::string> out;
    if (s.count == 0) return out;
    if (s.count > s.capacity) throw SourceError(what, "count above capacity");
    const unsigned char *items = at(reinterpret_cast<uint64_t>(s.items), 8ULL * s.count, what);
    for (uint32_t i = 0; i < s.count; ++i) {
      uint64_t p;
      std::memcpy(&p, items + 8ULL * i, 8);
      std::string r = str(reinterpret_cast<const void *>(p), what);
      // Items are stored back to front, so a stored "moc.a" comes out as "a.com".
      out.emplace_back(r.rbegin(), r.rend());
    }
    return out;
  }

  // Returns no value when the size is zero or negative, meaning no pattern is present. Otherwise
  // the compiled code has to be in the region and start with the expected number, but the text
  // returned comes from the source pointer.
  std::optional<std::string> regex(const stored_regex &r, const char *what) const {
    if (r.size <= 0) return std::nullopt;
    const unsigned char *code = at(reinterpret_cast<uint64_t>(r.code), static_cast<uint64_t>(r.size), what);
    uint32_t magic;
    std::memcpy(&magic, code, 4);
    if (magic != 0x50435245) throw SourceError(what, "not a compiled pattern");
    if (r.source == nullptr) throw SourceError(what, "pattern without its source text");
    return str(r.source, what);
  }

  // Any type other than literal or regex leaves the Matcher at its defaults. A regex type without
  // a pattern is an error, because the condition could not be written out again.
  Matcher param(const param_matcher &m, const char *what) const {
    Matcher out;
    if (m.type == tavo::kMatchLiteral) {
      // Tested before the cast, which would turn -1 into a huge unsigned length.
      if (m.literal_len < 0) throw SourceError(what, "negative literal length");
      out.kind = MatchKind::literal;
      out.value = bytes(m.literal, static_cast<uint64_t>(m.literal_len), what);
    } else if (m.type == tavo::kMatchRegex) {
      out.kind = MatchKind::regex;
      std::optional<std::string> re = regex(m.regex, what);
      if (!re) throw SourceError(what, "regex condition without a pattern");
      out.value = *re;
    }
    return out;
  }

  // Follows the same rules as param for the script matcher's own record type.
  Matcher script(const script_matcher &m, const char *what) const {
    Matcher out;
    if (m.type == tavo::kMatchLiteral) {
      out.kind = MatchKind::literal;
      out.value = bytes(m.literal, m.literal_len, what);
    } else if (m.type == tavo::kMatchRegex) {
      out.kind = MatchKind::regex;
      std::optional<std::string> re = regex(m.regex, what);
      if (!re) throw SourceError(what, "regex condition without a pattern");
      out.value = *re;
    }
    return out;
  }

  // Key i of the set owns list i, so the head for keys[2] is read at lists + 16. The set's order
  // must therefore be kept until the lists are read.
  FpMap fp_map(const target_map &t, const char *what) const {
    FpMap out;
    if (t.list_count <= 0) return out;
    std::vector<std::string> keys = set(t.set, what);
    if (static_cast<uint64_t>(t.list_count) != keys.size())
      throw SourceError(what, "list count does not match the set");
    const unsigned char *lists = at(reinterpret_cast<uint64_t>(t.lists), 8ULL * keys.size(), what);
    for (size_t i = 0; i < keys.size(); ++i) {
      uint64_t p;
      std::memcpy(&p, lists + 8 * i, 8);
      std::vector<FpEntry> entries;
      // Starts afresh for every list, since the lists are walked separately.
      uint64_t budget = max_nodes(sizeof(rule_record));
      while (p != 0) {
        if (budget-- == 0) throw SourceError(what, "list loops");
        // List entries are stored as whole rule records, but just the source, pattern and next
        // fields are used.
        const rule_record *r = rec<rule_record>(reinterpret_cast<const void *>(p), what);
        FpEntry e;
        if (r->source) e.source = str(r->source, what);
        e.regex = regex(r->pattern, what);
        entries.push_back(std::move(e));
        p = reinterpret_cast<uint64_t>(r->next);
      }
      // A key whose list is empty is kept with no entries.
      out[keys[i]] = std::move(entries);
    }
    return out;
  }

  // Decodes one record without following its next pointer; the caller walks the list.
  DumpRule rule(const rule_record &r) const {
    DumpRule d;
    d.id = r.id;
    if (r.info) d.info = str(r.info, "rule info");
    d.pattern = regex(r.pattern, "rule pattern");
    d.no_fp_check = r.no_fp_check;
    d.param_match = param(r.param_match, "param_match");
    d.first_param_match = param(r.first_param_match, "first_param_match");
    d.second_param_match = param(r.second_param_match, "second_param_match");
    // Needs both pointer and length, as a null address would normally fail the region check.
    if (r.param_suffix && r.param_suffix_len)
      d.param_suffix = bytes(r.param_suffix, r.param_suffix_len, "param_suffix");
    d.script_match = script(r.script_match, "script_match");
    d.mail_heuristic = r.mail_heuristic != 0;
    d.level = r.level;
    if (r.use_functions && r.functions) {
      const stored_map *m = rec<stored_map>(r.functions, "rule functions");
      // The map serves as a set of names, so its values are read with length 0. Bucket order means
      // nothing to the model, hence the sort.
      for (auto &[k, v] : map(*m, 0, "rule functions")) d.functions.push_back(k);
      std::sort(d.functions.begin(), d.functions.end());
    }
    d.kind = r.kind;
    d.rule_class = r.rule_class;
    if (r.use_targets) {
      d.targets = set(r.targets, "rule targets");
      std::sort(d.targets.begin(), d.targets.end());
    }
    d.fp_map = fp_map(r.fp_map, "rule fp_map");
    // Keeps the low three bits: flags 13 gives 13 & 7 = 5.
    d.target_filters = r.flags & 7;
    d.request_start = (r.flags & tavo::kRuleFlagRequestStart) != 0;
    if (r.quick_mode == tavo::kQuickPrefix) {
      d.quick = QuickMode::prefix;
      d.quick_prefix = bytes(r.quick_prefix, r.quick_prefix_len, "quick prefix");
    } else if (r.quick_mode != tavo::kQuickPattern) {
      d.quick = QuickMode::character;
      d.quick_char = r.quick_char;
    }
    return d;
  }

  // Returns the rules in list order. When id_of is given, it also records each record's address
  // with its rule id, so that references by address can be resolved later.
  std::vector<DumpRule> rules(uint64_t first, std::map<uint64_t, uint64_t> *id_of) const {
    std::vector<DumpRule> out;
    // For a 1000-byte region and a 200-byte record this allows 1000 / 200 + 1 = 6 nodes, one more
    // than could fit without overlapping.
    uint64_t budget = max_nodes(sizeof(rule_record));
    for (uint64_t p = first; p != 0;) {
      if (budget-- == 0) throw SourceError("rule list", "list loops");
      const rule_record *r = rec<rule_record>(reinterpret_cast<const void *>(p), "rule record");
      out.push_back(rule(*r));
      if (id_of) (*id_of)[p] = r->id;
      p = reinterpret_cast<uint64_t>(r->next);
    }
    return out;
  }

 private:
  RegionView v_;
};

// Drops the values and sorts, so the result does not depend on the map's bucket order.
std::vector<std::string> keys_sorted(const std::vector<std::pair<std::string, std::string>> &m) {
  std::vector<std::string> out;
  for (const auto &[k, v] : m) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Decodes the rule list before the groups, because group members are stored as rule addresses and
// resolved through the map that the rule walk fills.
RulesDump decode_rules_dump(RegionView v) {
  Reader rd(v);
  const global_data *gd = rd.rec<global_data>(reinterpret_cast<const void *>(rd.pointer_slot0()), "global_data");
  RulesDump d;
  d.signature = gd->signature;
  uint64_t budget = rd.max_nodes(sizeof(rce_pattern));
  // Both the first pointer and each next pointer pass through rec before they are dereferenced; a
  // null ends the walk.
  for (const rce_pattern *p = gd->rce_patterns ? rd.rec<rce_pattern>(gd->rce_patterns, "rce pattern") : nullptr; p;
       p = p->next ? rd.rec<rce_pattern>(p->next, "rce pattern") : nullptr) {
    if (budget-- == 0) throw SourceError("rce patterns", "list loops");
    // Copies the fields into a stored_regex so that these patterns get the same checks as rule
    // patterns.
    stored_regex tmp{};
    tmp.size = p->size;
    tmp.code = p->code;
    tmp.source = p->source;
    std::optional<std::string> re = rd.regex(tmp, "rce pattern");
    if (!re) throw SourceError("rce pattern", "pattern missing");
    d.rce_patterns.push_back({*re, p->rce_log == 1});
  }
  // Each value is three bytes: letter, passthrough and a check-flags character, from which '0' is
  // subtracted, so '5' becomes 5.
  for (auto &[name, info] : rd.map(gd->function_dict, 3, "function_dict")) {
    DumpFunction f;
    f.name = name;
    f.letter = info[0];
    f.passthrough = info[1];
    f.check_flags = static_cast<unsigned char>(info[2]) - '0';
    d.functions.push_back(std::move(f));
  }
  std::sort(d.functions.begin(), d.functions.end(),
            [](const DumpFunction &a, const DumpFunction &b) { return a.name < b.name; });
  d.domains = keys_sorted(rd.map(gd->domain_map, 0, "domain_map"));
  d.function_names = keys_sorted(rd.map(gd->function_names, 0, "function_names"));
  // letter_dict values are the function names themselves, terminated.
  for (auto &[key, value] : rd.map_nodes(gd->letter_dict, "letter_dict"))
    d.letters[key] = rd.str(reinterpret_cast<const void *>(value), "letter_dict");
  std::map<uint64_t, uint64_t> id_of;
  d.rules = rd.rules(reinterpret_cast<uint64_t>(gd->all_rules), &id_of);
  budget = rd.max_nodes(sizeof(rule_group));
  for (const rule_group *g = gd->groups ? rd.rec<rule_group>(gd->groups, "group") : nullptr; g;
       g = g->next ? rd.rec<rule_group>(g->next, "group") : nullptr) {
    if (budget-- == 0) throw SourceError("groups", "list loops");
    DumpGroup grp;
    grp.id = g->id;
    // A null name and an empty one both become an empty string.
    grp.name = g->name ? rd.str(g->name, "group name") : "";
    grp.global = g->global != 0;
    uint64_t refs = rd.max_nodes(sizeof(rule_ref));
    for (const rule_ref *r = g->rules ? rd.rec<rule_ref>(g->rules, "rule ref") : nullptr; r;
         r = r->next ? rd.rec<rule_ref>(r->next, "rule ref") : nullptr) {
      if (refs-- == 0) throw SourceError("group rules", "list loops");
      // The rule address is looked up, not dereferenced, so a reference must name the start of a
      // record already met in all_rules.
      auto it = id_of.find(reinterpret_cast<uint64_t>(r->rule));
      if (it == id_of.end()) throw SourceError("group " + std::to_string(g->id), "names a rule outside all_rules");
      grp.rules.push_back(it->second);
    }
    d.groups.push_back(std::move(grp));
  }
  d.fp_map = rd.fp_map(gd->fp_map, "global fp_map");
  d.fp_targets = rd.set(gd->fp_targets, "fp_targets");
  std::sort(d.fp_targets.begin(), d.fp_targets.end());
  return d;
}

std::map<std::string, std::string> decode_script_index(RegionView v) {
  Reader rd(v);
  const stored_map *m = rd.rec<stored_map>(reinterpret_cast<const void *>(rd.pointer_slot0()), "script index");
  std::map<std::string, std::string> out;
  // The map's value is itself an 8-byte address, so reaching the text takes two steps: the slot is
  // read first, then the string it points to.
  for (auto &[script, value] : rd.map(*m, 8, "script index")) {
    uint64_t p;
    std::memcpy(&p, value.data(), 8);
    if (p == 0) continue;  // a null value counts as absent
    out[script] = rd.str(reinterpret_cast<const void *>(p), "script index");
  }
  return out;
}

// Slot 0 is the first rule itself, not a structure holding the list, so an empty slot is an error
// here and not an empty list. No address map is needed, as nothing refers back to the rules.
std::vector<DumpRule> decode_rule_file(RegionView v) {
  Reader rd(v);
  return rd.rules(rd.pointer_slot0(), nullptr);
}

}  // namespace rulec
