// Building rule regions (see region_file.h).
#include <pcre.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "containers/map_layout.h"
#include "ruledb/records.h"
#include "tavo.h"
#include "tools/rulec/json_reader.h"
#include "tools/rulec/region_file.h"

namespace rulec {
namespace {

// Thrown inside a build when the region is full; the build is retried in a
// region twice the size.
struct RegionFull {};

// Compiled images, compiled once per pattern text so the region and its
// twin receive the same bytes.
class PatternCache {
 public:
  // Returns a reference into the cache. Map nodes never move, so it stays valid while later
  // patterns are added and for as long as the cache lives. A pattern that does not compile is not
  // cached; the SourceError leaves the whole build.
  const std::vector<unsigned char> &get(const std::string &regex) {
    auto it = cache_.find(regex);
    if (it != cache_.end()) return it->second;
    const char *err = nullptr;
    int erroff = 0;
    pcre *re = pcre_compile(regex.c_str(), 0, &err, &erroff, nullptr);
    if (re == nullptr) throw SourceError("pattern \"" + regex + "\"", "does not compile");
    // A PCRE compiled pattern is one contiguous block without absolute pointers, so its bytes can
    // be copied out and later run from another place. PCRE itself reports the length to copy.
    size_t size = 0;
    pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size);
    std::vector<unsigned char> bytes(size);
    std::memcpy(bytes.data(), re, size);
    pcre_free(re);
    return cache_.emplace(regex, std::move(bytes)).first->second;
  }

 private:
  std::map<std::string, std::vector<unsigned char>> cache_;
};

// Lays out records in one region. Nothing is freed singly: the first allocation that fails throws
// RegionFull and the whole region is dropped. Stored pointers are absolute addresses in the
// caller's buffer, so that buffer must stay where it is.
class Builder {
 public:
  Builder(void *region, PatternCache &patterns) : region_(region), patterns_(patterns) {}

  void *alloc(uint64_t size) {
    void *p = brp_malloc(region_, size == 0 ? 1 : size);
    if (p == nullptr) throw RegionFull{};
    // Callers rely on the zeroes: fields they skip read as null or 0, and the last record of a
    // list has a null next.
    std::memset(p, 0, size == 0 ? 1 : size);
    return p;
  }
  template <class T>
  T *record() {
    // No constructor runs, so T must be a plain record for which all-zero bytes are a valid empty
    // state.
    return static_cast<T *>(alloc(sizeof(T)));
  }
  char *bytes(const void *data, uint64_t len) {
    // The extra byte stays zero and ends strings: "abc" takes 4 bytes, and empty data still gives
    // a valid one-byte empty string.
    char *p = static_cast<char *>(alloc(len + 1));
    if (len) std::memcpy(p, data, len);
    return p;
  }
  char *str(const std::string &s) { return bytes(s.data(), s.size()); }

  void regex(stored_regex &dst, const std::string &text) {
    const std::vector<unsigned char> &code = patterns_.get(text);
    dst.code = bytes(code.data(), code.size());
    // The size leaves out the zero byte that bytes() appends, so it is the exact length of the
    // compiled image.
    dst.size = static_cast<int32_t>(code.size());
    dst.source = str(text);
    dst.extra = nullptr;
  }

  // A map built in place: header and typed_map ref/slot written to dst.
  void map(stored_map *dst, const std::vector<std::pair<std::string, std::vector<unsigned char>>> &entries) {
    // The header is filled in an aligned local and copied at the end, as dst may lie unaligned in
    // the region. With no entries, the all-zero header is what gets stored.
    stored_map m{};
    if (!entries.empty()) {
      // The smallest power of two that holds the entries, so that a mask can pick the bucket: 4
      // entries give 4 buckets, 5 give 8.
      uint32_t count = 1;
      while (count < entries.size()) count *= 2;
      auto *buckets = static_cast<unsigned char *>(alloc(8ULL * count));
      for (const auto &[key, value] : entries) {
        size_t voff = tavo::node_value_offset(key.size());
        // One allocation holds the node header, the key with its terminating zero and, last, the
        // value.
        auto *node = static_cast<unsigned char *>(alloc(voff + value.size()));
        uint32_t hash = tavo::map_hash(key.c_str());
        unsigned char *value_at = node + voff;
        // With 8 buckets the mask is 7, so a hash of 13 lands in bucket 5.
        size_t bucket = hash & (count - 1);
        std::memcpy(node + tavo::kNodeHashOffset, &hash, 4);
        std::memcpy(node + tavo::kNodeValueOffset, &value_at, 8);
        // The new node takes over the bucket's old head before the bucket is pointed at it below;
        // the other way round the chain would be lost. Keys are not compared, so a duplicate key
        // would become a second node and be counted twice.
        std::memcpy(node + tavo::kNodeNextOffset, buckets + 8 * bucket, 8);
        std::memcpy(node + tavo::kNodeKeyOffset, key.c_str(), key.size() + 1);
        if (!value.empty()) std::memcpy(value_at, value.data(), value.size());
        std::memcpy(buckets + 8 * bucket, &node, 8);
      }
      m.buckets = buckets;
      m.bucket_count = count;
      m.node_count = static_cast<uint32_t>(entries.size());
    }
    std::memcpy(static_cast<void *>(dst), &m, sizeof m);
  }

  // A set built with the containers' operations on an aligned local record,
  // then copied to its stored place.
  void set(stored_set *dst, const std::vector<std::string> &keys) {
    // Nothing is written here, so dst must already be zeroed, as it is in a record from record().
    if (keys.empty()) return;  // an all-zero set: no slots
    rev_ordered_set s{};
    tavo_initialize_rev_ordered_set(&s, static_cast<uint32_t>(keys.size()), region_);
    // A capacity other than the one asked for is taken as a failed allocation, which makes the
    // build start again in a larger region.
    if (s.capacity != keys.size()) throw RegionFull{};
    for (const std::string &k : keys)
      if (tavo_rev_ordered_set_insert(&s, k.data(), static_cast<uint32_t>(k.size())) < 0)
        throw RegionFull{};
    std::memcpy(static_cast<void *>(dst), &s, sizeof s);
  }

  // A target_map keyed by script name, each key with a list of entries.
  void fp_map(target_map &dst, const FpMap &m) {
    std::vector<std::string> keys;
    for (const auto &[k, entries] : m) keys.push_back(k);
    set(&dst.set, keys);
    if (keys.empty()) return;
    // One list head per key, placed by the item's index in the set and not by the order of m, so
    // that an index found in the set also picks the list.
    auto **lists = static_cast<rule_record **>(alloc(8 * keys.size()));
    const stored_set &s = dst.set;
    for (uint32_t i = 0; i < s.count; ++i) {
      // Items are stored reversed; find the entry list of item i.
      const char *item_at;
      // The item array may be unaligned, so its pointers are copied out and not read through a
      // typed pointer.
      std::memcpy(&item_at, reinterpret_cast<const unsigned char *>(s.items) + 8ULL * i, 8);
      std::string item(item_at);
      // An item stored as "php.a/" turns back into the key "/a.php", which is then looked up in m.
      std::string key(item.rbegin(), item.rend());
      rule_record *head = nullptr, *tail = nullptr;
      for (const FpEntry &e : m.at(key)) {
        rule_record *r = record<rule_record>();
        // An entry without a source keeps a null pointer, which readers can tell apart from an
        // empty string.
        if (e.source) r->source = str(*e.source);
        if (e.regex) regex(r->pattern, *e.regex);
        (tail ? tail->next : head) = r;
        tail = r;
      }
      std::memcpy(reinterpret_cast<unsigned char *>(lists) + 8 * i, &head, 8);
    }
    dst.lists = lists;
    dst.list_count = static_cast<int32_t>(keys.size());
  }

  void param(param_matcher &dst, const Matcher &m) {
    // A matcher that is neither literal nor regex gets type 0, and its other fields keep the
    // zeroes of the record.
    dst.type = m.kind == MatchKind::literal ? tavo::kMatchLiteral
               : m.kind == MatchKind::regex  ? tavo::kMatchRegex
                                             : 0;
    if (m.kind == MatchKind::literal) {
      dst.literal = str(m.value);
      dst.literal_len = static_cast<int32_t>(m.value.size());
    } else if (m.kind == MatchKind::regex) {
      regex(dst.regex, m.value);
    }
  }

  void script(script_matcher &dst, const Matcher &m) {
    dst.type = m.kind == MatchKind::literal ? tavo::kMatchLiteral
               : m.kind == MatchKind::regex  ? tavo::kMatchRegex
                                             : 0;
    if (m.kind == MatchKind::literal) {
      dst.literal = str(m.value);
      dst.literal_len = m.value.size();
    } else if (m.kind == MatchKind::regex) {
      regex(dst.regex, m.value);
    }
  }

  rule_record *rule(const DumpRule &d) {
    // The record's next stays null here; rule_list() does the linking.
    rule_record *r = record<rule_record>();
    r->id = d.id;
    if (d.info) r->info = str(*d.info);
    if (d.pattern) regex(r->pattern, *d.pattern);
    r->no_fp_check = d.no_fp_check;
    param(r->param_match, d.param_match);
    param(r->first_param_match, d.first_param_match);
    param(r->second_param_match, d.second_param_match);
    if (d.param_suffix) {
      r->param_suffix = str(*d.param_suffix);
      r->param_suffix_len = d.param_suffix->size();
    }
    script(r->script_match, d.script_match);
    r->mail_heuristic = d.mail_heuristic ? 1 : 0;
    r->level = d.level;
    if (!d.functions.empty()) {
      stored_map *fm = record<stored_map>();
      std::vector<std::pair<std::string, std::vector<unsigned char>>> entries;
      // Each function name maps to four bytes that read as the integer 1 in little-endian order.
      for (const std::string &f : d.functions) entries.push_back({f, {1, 0, 0, 0}});
      map(fm, entries);
      r->functions = fm;
      r->use_functions = 1;
    }
    r->kind = d.kind;
    r->rule_class = d.rule_class;
    set(&r->targets, d.targets);
    r->use_targets = d.targets.empty() ? 0 : 1;
    fp_map(r->fp_map, d.fp_map);
    // The filter bits and the request-start flag share one word, so the filters must not reach
    // into the flag's bit.
    r->flags = d.target_filters | (d.request_start ? tavo::kRuleFlagRequestStart : 0);
    if (d.quick == QuickMode::prefix) {
      r->quick_mode = tavo::kQuickPrefix;
      r->quick_prefix = str(d.quick_prefix);
      r->quick_prefix_len = d.quick_prefix.size();
    } else if (d.quick == QuickMode::character) {
      r->quick_mode = 2;
      r->quick_char = d.quick_char;
    }
    return r;
  }

  rule_record *rule_list(const std::vector<DumpRule> &rules, std::map<uint64_t, rule_record *> *by_id) {
    rule_record *head = nullptr, *tail = nullptr;
    for (const DumpRule &d : rules) {
      rule_record *r = rule(d);
      // If two rules share an id, the later one wins in by_id, while both stay in the list.
      if (by_id) (*by_id)[d.id] = r;
      (tail ? tail->next : head) = r;
      tail = r;
    }
    return head;
  }

  // Slot 0 of the pointer table is where a reader of the finished region starts. A second call
  // replaces the pointer, which the rule file build depends on.
  void root(const void *p) {
    if (brp_make_pointers_table(region_, 1) != 0) throw RegionFull{};
    brp_set_pointer_to_number(region_, 0, p);
  }

 private:
  void *region_;
  PatternCache &patterns_;
};

std::vector<unsigned char> int_value(int32_t v) {
  std::vector<unsigned char> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// Builds with build() into a region and a twin, growing both until it fits.
RegionPair build_pair(const std::function<void(Builder &)> &build) {
  // Kept outside the loop, so a retry in a larger region does not compile the patterns again.
  PatternCache patterns;
  // Sizes go 64 KiB, 128 KiB and so on up to 1 GiB. Each try starts from fresh buffers, so build()
  // must be repeatable and leave no state behind: it runs at least twice even when the first size
  // fits.
  for (uint64_t size = 64 * 1024; size <= (1ULL << 30); size *= 2) {
    RegionPair out{std::vector<unsigned char>(size), std::vector<unsigned char>(size)};
    bool fits = true;
    for (auto *buf : {&out.region, &out.twin}) {
      if (brp_malloc_init2(buf->data(), size) != 0) throw std::runtime_error("region set-up failed");
      Builder b(buf->data(), patterns);
      try {
        build(b);
      } catch (const RegionFull &) {
        fits = false;
        break;
      }
    }
    // Returning moves the vectors or builds them in place, so their heap buffers keep their
    // addresses and the pointers stored inside stay valid.
    if (fits) return out;
  }
  throw std::runtime_error("rule set too large for one region (1 GiB)");
}

}  // namespace

RegionPair build_rules_dump_region(const RulesDump &d) {
  return build_pair([&](Builder &b) {
    global_data *gd = b.record<global_data>();
    b.root(gd);
    rce_pattern *tail = nullptr;
    for (const RcePattern &p : d.rce_patterns) {
      rce_pattern *n = b.record<rce_pattern>();
      // rce_pattern has no stored_regex member, so the pattern is built in a temporary and its
      // fields are copied over.
      stored_regex tmp{};
      b.regex(tmp, p.regex);
      n->code = tmp.code;
      n->source = tmp.source;
      n->size = tmp.size;
      n->rce_log = p.rce_log ? 1 : 0;
      (tail ? tail->next : gd->rce_patterns) = n;
      tail = n;
    }
    std::vector<std::pair<std::string, std::vector<unsigned char>>> fns, doms, letters, names;
    // The value is a short string: letter 's', passthrough 'd' and check flags 6 are stored as
    // "sd6" with a terminating zero.
    for (const DumpFunction &f : d.functions)
      fns.push_back({f.name, {static_cast<unsigned char>(f.letter), static_cast<unsigned char>(f.passthrough),
                              static_cast<unsigned char>('0' + f.check_flags), 0}});
    for (const std::string &s : d.domains) doms.push_back({s, int_value(1)});
    // The terminating zero is part of the value, so "mail" is stored as 5 bytes and can be read as
    // a C string.
    for (const auto &[k, v] : d.letters) letters.push_back({k, std::vector<unsigned char>(v.c_str(), v.c_str() + v.size() + 1)});
    for (const std::string &s : d.function_names) names.push_back({s, int_value(1)});
    b.map(&gd->function_dict, fns);
    b.map(&gd->domain_map, doms);
    b.map(&gd->letter_dict, letters);
    b.map(&gd->function_names, names);
    std::map<uint64_t, rule_record *> by_id;
    // Must run before the groups are built, as they find their rules through by_id.
    gd->all_rules = b.rule_list(d.rules, &by_id);
    rule_group *gtail = nullptr;
    for (const DumpGroup &g : d.groups) {
      rule_group *n = b.record<rule_group>();
      n->id = g.id;
      n->name = b.str(g.name);
      n->global = g.global ? 1 : 0;
      rule_ref *rtail = nullptr;
      for (uint64_t id : g.rules) {
        rule_ref *ref = b.record<rule_ref>();
        // Groups point at the records of all_rules and do not copy them. An id without a rule
        // makes at() throw, which ends the build without a retry.
        ref->rule = by_id.at(id);
        (rtail ? rtail->next : n->rules) = ref;
        rtail = ref;
      }
      (gtail ? gtail->next : gd->groups) = n;
      gtail = n;
    }
    b.fp_map(gd->fp_map, d.fp_map);
    gd->signature = d.signature;
    b.set(&gd->fp_targets, d.fp_targets);
  });
}

RegionPair build_script_index_region(const std::map<std::string, std::string> &index) {
  return build_pair([&](Builder &b) {
    stored_map *m = b.record<stored_map>();
    b.root(m);
    std::vector<std::pair<std::string, std::vector<unsigned char>>> entries;
    for (const auto &[script, base] : index) {
      char *s = b.str(base);
      std::vector<unsigned char> ptr(8);
      // The map value is the 8-byte address of the string, not its text, so a reader has to follow
      // one more pointer.
      std::memcpy(ptr.data(), &s, 8);
      entries.push_back({script, ptr});
    }
    b.map(m, entries);
  });
}

RegionPair build_rule_file_region(const std::vector<DumpRule> &rules) {
  return build_pair([&](Builder &b) {
    // The pointer table first, so that slot 0 can name the first rule.
    b.root(nullptr);
    rule_record *head = b.rule_list(rules, nullptr);
    // An empty rule list leaves slot 0 null.
    b.root(head);
  });
}

}  // namespace rulec
