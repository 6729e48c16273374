// The rules dump and per-script rules parts of the rule source.
#include "tools/rulec/dump_source.h"

#include <pcre.h>

#include <algorithm>
#include <set>

namespace rulec {
namespace {

// Reads an array of strings as a set: sorted by byte value with repeats dropped, so ["b", "a",
// "b"] comes back as a, b. The order in the source is lost, so this must not be used for a list
// whose order matters. Passing sets as true also refuses strings that hold a zero byte.
std::vector<std::string> sorted_strings(const json &v, const std::string &place, bool sets) {
  as_array(v, place);
  std::vector<std::string> out;
  for (size_t i = 0; i < v.size(); ++i) {
    std::string s = as_string(v[i], place_index(place, i));
    if (sets && s.find('\0') != std::string::npos)
      throw SourceError(place_index(place, i), "a zero byte cannot be stored in a set");
    out.push_back(std::move(s));
  }
  // std::unique only drops neighbours that are equal, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Reads an object that holds exactly one of literal_name or "regex". The caller picks the
// literal's field name: "prefix" for the parameter matchers, "suffix" for the script matcher.
// Presence decides the kind, not the value, so {"prefix": ""} is a literal matcher with an empty
// value and not the same as no matcher.
Matcher read_matcher(const json &v, const std::string &place, const char *literal_name) {
  ObjectReader r(v, place);
  Matcher m;
  if (const json *lit = r.optional(literal_name)) {
    m.kind = MatchKind::literal;
    m.value = as_string(*lit, r.place_of(literal_name));
  }
  if (const json *re = r.optional("regex")) {
    // Kind is still none here unless the literal was given, so this catches an object with both
    // fields before the regex could overwrite the literal's value.
    if (m.kind != MatchKind::none)
      throw SourceError(place, std::string("give either \"") + literal_name + "\" or \"regex\"");
    m.kind = MatchKind::regex;
    m.value = as_string(*re, r.place_of("regex"));
    check_pcre(m.value, r.place_of("regex"));
  }
  r.done();
  if (m.kind == MatchKind::none)
    throw SourceError(place, std::string("expected \"") + literal_name + "\" or \"regex\"");
  return m;
}

// Reads script name -> list of entries, used both for a single rule's "fp_map" and for the one of
// the whole dump. A script with an empty array keeps its key with no entries. The script names get
// the same zero byte check as the strings of a set, since they are keys of a stored table.
FpMap read_fp_map(const json &v, const std::string &place) {
  if (!v.is_object()) throw SourceError(place, "expected an object of script name -> entries");
  FpMap out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string p = place_field(place, it.key());
    if (it.key().find('\0') != std::string::npos)
      throw SourceError(p, "a zero byte cannot be stored in a set");
    as_array(it.value(), p);
    std::vector<FpEntry> entries;
    for (size_t i = 0; i < it.value().size(); ++i) {
      ObjectReader r(it.value()[i], place_index(p, i));
      FpEntry e;
      // An explicit null and an absent "source" both leave e.source unset; fp_map_json prints that
      // state as null, so printed output reads back to the same entry. An empty string is a
      // different, set value.
      if (const json *s = r.optional("source"))
        if (!s->is_null()) e.source = as_string(*s, r.place_of("source"));
      if (const json *re = r.optional("regex")) {
        e.regex = as_string(*re, r.place_of("regex"));
        check_pcre(*e.regex, r.place_of("regex"));
      }
      r.done();
      entries.push_back(std::move(e));
    }
    out[it.key()] = std::move(entries);
  }
  return out;
}

// Reads one rule by itself. Checks that need more than one field or more than one rule are left to
// the callers: repeated ids to read_rules_dump, rules that can never match to
// check_rules_can_match. Absent fields take the defaults that to_json(DumpRule) leaves out, so a
// default changed here must be changed there too.
DumpRule read_rule(const json &v, const std::string &place) {
  ObjectReader r(v, place);
  DumpRule d;
  d.id = r.unsigned_or("id", UINT64_MAX, 0);
  // An absent id would otherwise pass as the default 0, so it is sent through get(), the accessor
  // for required fields.
  if (!r.has("id")) r.get("id");
  if (const json *i = r.optional("info")) d.info = as_string(*i, r.place_of("info"));
  // Absent and empty are kept apart: "pattern": "" sets d.pattern to an empty string, while no
  // field leaves it unset, and check_rules_can_match accepts the first and refuses the second.
  if (const json *p = r.optional("pattern")) {
    d.pattern = as_string(*p, r.place_of("pattern"));
    check_pcre(*d.pattern, r.place_of("pattern"));
  }
  // The upper bound given to the reader makes the narrowing cast lossless; the casts of the signed
  // fields below rest on their bounds in the same way.
  d.no_fp_check = static_cast<uint32_t>(r.unsigned_or("no_fp_check", UINT32_MAX, 0));
  if (const json *m = r.optional("param_match"))
    d.param_match = read_matcher(*m, r.place_of("param_match"), "prefix");
  if (const json *m = r.optional("first_param_match"))
    d.first_param_match = read_matcher(*m, r.place_of("first_param_match"), "prefix");
  if (const json *m = r.optional("second_param_match"))
    d.second_param_match = read_matcher(*m, r.place_of("second_param_match"), "prefix");
  if (const json *s = r.optional("param_suffix")) d.param_suffix = as_string(*s, r.place_of("param_suffix"));
  if (const json *m = r.optional("script_match"))
    d.script_match = read_matcher(*m, r.place_of("script_match"), "suffix");
  d.mail_heuristic = r.boolean_or("mail_heuristic", false);
  d.level = static_cast<int32_t>(r.integer_or("level", INT32_MIN, INT32_MAX, 0));
  if (const json *f = r.optional("functions")) d.functions = sorted_strings(*f, r.place_of("functions"), false);
  d.kind = static_cast<int32_t>(r.integer_or("kind", INT32_MIN, INT32_MAX, 0));
  d.rule_class = static_cast<int32_t>(r.integer_or("rule_class", INT32_MIN, INT32_MAX, 0));
  if (const json *t = r.optional("targets")) d.targets = sorted_strings(*t, r.place_of("targets"), true);
  if (const json *fp = r.optional("fp_map")) d.fp_map = read_fp_map(*fp, r.place_of("fp_map"));
  d.target_filters = static_cast<int32_t>(r.integer_or("target_filters", 0, 7, 0));
  d.request_start = r.boolean_or("request_start", false);
  // "prefix" is looked for first and "char" only when it is absent. An empty prefix gets through
  // here and is refused later by check_rules_can_match, which can name the rule in its message.
  if (const json *q = r.optional("quick")) {
    ObjectReader qr(*q, r.place_of("quick"));
    if (const json *p = qr.optional("prefix")) {
      d.quick = QuickMode::prefix;
      d.quick_prefix = as_string(*p, qr.place_of("prefix"));
    } else if (const json *c = qr.optional("char")) {
      std::string s = as_string(*c, qr.place_of("char"));
      // Exactly one byte is stored, so both "" and "ab" are refused, and s[0] below is known to
      // exist.
      if (s.size() != 1) throw SourceError(qr.place_of("char"), "expected one character");
      d.quick = QuickMode::character;
      d.quick_char = s[0];
    } else {
      throw SourceError(qr.place(), "expected \"prefix\" or \"char\"");
    }
    qr.done();
  }
  r.optional("examples");  // calls for `tavo-rulec test` (examples.h), not stored
  r.done();
  return d;
}

// The caller must have ruled out MatchKind::none, because everything that is not a literal is
// printed as a regex.
json matcher_json(const Matcher &m, const char *literal_name) {
  if (m.kind == MatchKind::literal) return json{{literal_name, m.value}};
  return json{{"regex", m.value}};
}

// The inverse of read_fp_map. "source" is written for every entry, as null when unset, while
// "regex" appears only when there is one.
json fp_map_json(const FpMap &m) {
  json j = json::object();
  for (const auto &[script, entries] : m) {
    json a = json::array();
    for (const FpEntry &e : entries) {
      json je = json::object();
      je["source"] = e.source ? json(*e.source) : json(nullptr);
      if (e.regex) je["regex"] = *e.regex;
      a.push_back(je);
    }
    j[script] = a;
  }
  return j;
}

// Keeps the order of v; lists read from a source were already sorted by sorted_strings. Starting
// from json::array() makes an empty list print as [] and not as null.
json strings_json(const std::vector<std::string> &v) {
  json a = json::array();
  for (const std::string &s : v) a.push_back(s);
  return a;
}

}  // namespace

// The compiled form is freed at once, as callers keep only the text. On failure pcre_compile
// returns null and points err at a static message, which is not to be freed; erroff is the offset
// in the pattern where the problem was found.
void check_pcre(const std::string &regex, const std::string &place) {
  const char *err = nullptr;
  int erroff = 0;
  pcre *re = pcre_compile(regex.c_str(), 0, &err, &erroff, nullptr);
  if (re == nullptr)
    throw SourceError(place, "regular expression does not compile: " + std::string(err) +
                                 " at offset " + std::to_string(erroff));
  pcre_free(re);
}

// Keeps the rules in source order, so index i in the result is also the rule's index in the place
// of an error, which the callers' later checks use.
std::vector<DumpRule> read_rule_list(const json &v, const std::string &place) {
  as_array(v, place);
  std::vector<DumpRule> out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back(read_rule(v[i], place_index(place, i)));
  return out;
}

namespace {

// The "functions" array at place: one entry per name, sorted by name.
std::vector<DumpFunction> read_functions(const json &f, const std::string &place) {
  as_array(f, place);
  std::vector<DumpFunction> out;
  std::set<std::string> names;
  for (size_t i = 0; i < f.size(); ++i) {
    ObjectReader fr(f[i], place_index(place, i));
    DumpFunction fn;
    fn.name = fr.string("name");
    std::string letter = fr.string("letter");
    // The letter is stored as a single char, so an empty or longer string is refused before
    // letter[0] is taken.
    if (letter.size() != 1) throw SourceError(fr.place_of("letter"), "expected one character");
    fn.letter = letter[0];
    // The default is the character '0', not a zero byte.
    std::string pass = fr.string_or("passthrough", "0");
    if (pass.size() != 1) throw SourceError(fr.place_of("passthrough"), "expected one character");
    fn.passthrough = pass[0];
    // The upper bound is 255 - 48 = 207, the largest value that still fits in one byte once '0' is
    // added to it.
    fn.check_flags = static_cast<int>(fr.integer_or("check_flags", 0, 255 - '0', 0));
    fr.done();
    // The set takes its own copy of the name, so fn can still be moved into out below. Testing for
    // repeats before the sort lets the error point at the entry's position in the source.
    if (!names.insert(fn.name).second)
      throw SourceError(place_index(place, i), "function \"" + fn.name + "\" listed twice");
    out.push_back(std::move(fn));
  }
  // Names are unique by now, so the order is fully determined even though std::sort is not stable.
  std::sort(out.begin(), out.end(), [](const DumpFunction &a, const DumpFunction &b) { return a.name < b.name; });
  return out;
}

// The "letters" object at place: letter -> function name.
void read_letters(const json &l, const std::string &place, RulesDump &d) {
  if (!l.is_object()) throw SourceError(place, "expected an object of letter -> function name");
  for (auto it = l.begin(); it != l.end(); ++it) {
    // An empty key is the one key refused here; the value must be a string. Entries go straight
    // into d.letters.
    if (it.key().empty()) throw SourceError(place_field(place, it.key()), "empty letter key");
    d.letters[it.key()] = as_string(it.value(), place_field(place, it.key()));
  }
}

// The "rce_patterns" array at place; every pattern must compile.
std::vector<RcePattern> read_rce_patterns(const json &rp, const std::string &place) {
  as_array(rp, place);
  std::vector<RcePattern> out;
  for (size_t i = 0; i < rp.size(); ++i) {
    ObjectReader pr(rp[i], place_index(place, i));
    RcePattern p;
    p.regex = pr.string("regex");
    check_pcre(p.regex, pr.place_of("regex"));
    p.rce_log = pr.boolean_or("rce_log", false);
    pr.done();
    out.push_back(std::move(p));
  }
  return out;
}

// The "groups" array at place; every rule a group names must be in ids.
std::vector<DumpGroup> read_groups(const json &g, const std::string &place, const std::set<uint64_t> &ids) {
  // ids holds the rules read so far from the same dump, so when the dump defines none, any rule
  // named in a group is refused. The order of rules within a group is kept.
  as_array(g, place);
  std::vector<DumpGroup> out;
  for (size_t i = 0; i < g.size(); ++i) {
    ObjectReader gr(g[i], place_index(place, i));
    DumpGroup grp;
    grp.id = static_cast<uint32_t>(gr.integer("id", 0, UINT32_MAX));
    grp.name = gr.string_or("name", "");
    grp.global = gr.boolean_or("global", false);
    std::string rp = gr.place_of("rules");
    const json &rules = as_array(gr.get("rules"), rp);
    for (size_t k = 0; k < rules.size(); ++k) {
      uint64_t id = static_cast<uint64_t>(as_integer(rules[k], place_index(rp, k), 0, INT64_MAX));
      if (!ids.count(id)) throw SourceError(place_index(rp, k), "no rule with id " + std::to_string(id));
      grp.rules.push_back(id);
    }
    gr.done();
    out.push_back(std::move(grp));
  }
  return out;
}

// Refuses a rule that judges hooked calls but can never match one. The
// engine tries a rule's value test first and fails a rule that has none (a
// stored rule cannot say "no value test"), so a rule without "pattern" and
// without "quick", or with an empty quick prefix, never matches, whatever
// its other conditions. Refused, not warned about: such a rule reads as
// protection and gives none, and nothing documented needs a rule that
// cannot match; a rule meant to be judged by its other conditions alone
// says so with the empty pattern, which matches every value. Request-start
// rules of the rules dump have no value test at all and are left alone;
// per-script rules are tried on hooked calls only, request-start or not.
void check_rules_can_match(const std::vector<DumpRule> &rules, const std::string &place, bool per_script) {
  for (size_t i = 0; i < rules.size(); ++i) {
    const DumpRule &d = rules[i];
    // The exemption covers the rules dump only: a per-script rule with request_start set, such as
    // {"id": 7903, "request_start": true}, goes on to the checks below and is refused.
    if (d.request_start && !per_script) continue;
    std::string rule = "rule " + std::to_string(d.id);
    // Tested apart from the pattern, because a quick prefix takes the pattern's place: {"pattern":
    // "x", "quick": {"prefix": ""}} is refused at quick/prefix although it has a pattern.
    if (d.quick == QuickMode::prefix && d.quick_prefix.empty())
      throw SourceError(place_field(place_field(place_index(place, i), "quick"), "prefix"),
                        rule + ": an empty quick prefix never matches: give a prefix, or drop \"quick\"");
    // This tests whether a pattern was given, not whether it has text, so "pattern": "" passes.
    if (!d.pattern && d.quick == QuickMode::none)
      throw SourceError(place_index(place, i),
                        rule + (per_script ? " (per-script rules judge hooked calls only)" : "") +
                            " has neither \"pattern\" nor \"quick\", so it never matches a hooked call: give it "
                            "\"pattern\": \"\" to judge it by its other conditions alone");
  }
}

}  // namespace

// Every section is optional: an empty object gives an empty dump with signature 0. Rules must be
// read before groups, since the groups are checked against the ids collected from the rules.
RulesDump read_rules_dump(const json &v, const std::string &place) {
  ObjectReader r(v, place);
  RulesDump d;
  d.signature = r.integer_or("signature", INT64_MIN, INT64_MAX, 0);
  if (const json *f = r.optional("functions")) d.functions = read_functions(*f, r.place_of("functions"));
  if (const json *l = r.optional("letters")) read_letters(*l, r.place_of("letters"), d);
  if (const json *n = r.optional("function_names"))
    d.function_names = sorted_strings(*n, r.place_of("function_names"), false);
  if (const json *n = r.optional("domains")) d.domains = sorted_strings(*n, r.place_of("domains"), false);
  if (const json *rp = r.optional("rce_patterns")) d.rce_patterns = read_rce_patterns(*rp, r.place_of("rce_patterns"));
  std::set<uint64_t> ids;
  if (const json *rl = r.optional("rules")) {
    d.rules = read_rule_list(*rl, r.place_of("rules"));
    // insert reports false for an id already seen, so ids 5, 9, 5 fail at rules/2, the second use.
    // This fills ids for read_groups as well.
    for (size_t i = 0; i < d.rules.size(); ++i)
      if (!ids.insert(d.rules[i].id).second)
        throw SourceError(place_index(r.place_of("rules"), i),
                          "rule id " + std::to_string(d.rules[i].id) + " used twice");
    check_rules_can_match(d.rules, r.place_of("rules"), false);
  }
  if (const json *g = r.optional("groups")) d.groups = read_groups(*g, r.place_of("groups"), ids);
  if (const json *fp = r.optional("fp_map")) d.fp_map = read_fp_map(*fp, r.place_of("fp_map"));
  if (const json *t = r.optional("fp_targets")) d.fp_targets = sorted_strings(*t, r.place_of("fp_targets"), true);
  r.done();
  return d;
}

// Unlike the sections of the rules dump, "index" and "files" are both fetched as required fields.
// The files are read first, because each index entry has to name a key of s.files.
ScriptRules read_script_rules(const json &v, const std::string &place) {
  ObjectReader r(v, place);
  ScriptRules s;
  std::string ip = r.place_of("index");
  const json &index = r.get("index");
  if (!index.is_object()) throw SourceError(ip, "expected an object of script name -> rule file");
  std::string fp = r.place_of("files");
  const json &files = r.get("files");
  if (!files.is_object()) throw SourceError(fp, "expected an object of rule file -> rules");
  for (auto it = files.begin(); it != files.end(); ++it) {
    std::string name = it.key();
    // The name has to work as one path component, so a slash, an empty name and more than 4000
    // bytes are refused.
    if (name.empty() || name.find('/') != std::string::npos || name.size() > 4000)
      throw SourceError(place_field(fp, name), "a rule file base name is a plain file name");
    s.files[name] = read_rule_list(it.value(), place_field(fp, name));
    check_rules_can_match(s.files[name], place_field(fp, name), true);
  }
  for (auto it = index.begin(); it != index.end(); ++it) {
    std::string base = as_string(it.value(), place_field(ip, it.key()));
    // The check runs one way: an index entry must point at a known file, but a file that no index
    // entry names is accepted.
    if (!s.files.count(base))
      throw SourceError(place_field(ip, it.key()), "no rule file \"" + base + "\" in files");
    s.index[it.key()] = base;
  }
  r.done();
  return s;
}

// Prints the fields in the form read_rule takes, leaving out those at their default. "id" and
// "level" are the exceptions and are written even when 0. Optional strings are tested for
// presence, so an empty pattern is printed; dropping it would turn a valid rule into one that
// check_rules_can_match refuses. Calls listed under "examples" are not stored and so do not come
// back.
json to_json(const DumpRule &r) {
  json j;
  j["id"] = r.id;
  if (r.info) j["info"] = *r.info;
  if (r.pattern) j["pattern"] = *r.pattern;
  if (r.no_fp_check) j["no_fp_check"] = r.no_fp_check;
  if (r.param_match.kind != MatchKind::none) j["param_match"] = matcher_json(r.param_match, "prefix");
  if (r.first_param_match.kind != MatchKind::none)
    j["first_param_match"] = matcher_json(r.first_param_match, "prefix");
  if (r.second_param_match.kind != MatchKind::none)
    j["second_param_match"] = matcher_json(r.second_param_match, "prefix");
  if (r.param_suffix) j["param_suffix"] = *r.param_suffix;
  if (r.script_match.kind != MatchKind::none) j["script_match"] = matcher_json(r.script_match, "suffix");
  if (r.mail_heuristic) j["mail_heuristic"] = true;
  j["level"] = r.level;
  if (!r.functions.empty()) j["functions"] = strings_json(r.functions);
  if (r.kind) j["kind"] = r.kind;
  if (r.rule_class) j["rule_class"] = r.rule_class;
  if (!r.targets.empty()) j["targets"] = strings_json(r.targets);
  if (!r.fp_map.empty()) j["fp_map"] = fp_map_json(r.fp_map);
  if (r.target_filters) j["target_filters"] = r.target_filters;
  if (r.request_start) j["request_start"] = true;
  if (r.quick == QuickMode::prefix) j["quick"] = json{{"prefix", r.quick_prefix}};
  // Built as a one-character string because the JSON library would store a plain char as a number,
  // which read_rule does not take.
  if (r.quick == QuickMode::character) j["quick"] = json{{"char", std::string(1, r.quick_char)}};
  return j;
}

json rule_list_json(const std::vector<DumpRule> &rules) {
  json a = json::array();
  for (const DumpRule &r : rules) a.push_back(to_json(r));
  return a;
}

// In contrast to a single rule, every section is written even when empty.
json to_json(const RulesDump &d) {
  json j;
  j["signature"] = d.signature;
  json fns = json::array();
  for (const DumpFunction &f : d.functions)
    fns.push_back(json{{"name", f.name},
                       {"letter", std::string(1, f.letter)},
                       {"passthrough", std::string(1, f.passthrough)},
                       {"check_flags", f.check_flags}});
  j["functions"] = fns;
  // Starting from an object makes an empty map print as {}; a default json value would print as
  // null, which read_letters refuses.
  json letters = json::object();
  for (const auto &[k, v] : d.letters) letters[k] = v;
  j["letters"] = letters;
  j["function_names"] = strings_json(d.function_names);
  j["domains"] = strings_json(d.domains);
  json rce = json::array();
  for (const RcePattern &p : d.rce_patterns) rce.push_back(json{{"regex", p.regex}, {"rce_log", p.rce_log}});
  j["rce_patterns"] = rce;
  j["rules"] = rule_list_json(d.rules);
  json groups = json::array();
  for (const DumpGroup &g : d.groups)
    groups.push_back(json{{"id", g.id}, {"name", g.name}, {"global", g.global}, {"rules", g.rules}});
  j["groups"] = groups;
  j["fp_map"] = fp_map_json(d.fp_map);
  j["fp_targets"] = strings_json(d.fp_targets);
  return j;
}

// Both fields are written even when empty, since read_script_rules requires them to be present and
// to be objects.
json to_json(const ScriptRules &s) {
  json j;
  json index = json::object();
  for (const auto &[k, v] : s.index) index[k] = v;
  j["index"] = index;
  json files = json::object();
  for (const auto &[k, v] : s.files) files[k] = rule_list_json(v);
  j["files"] = files;
  return j;
}

}  // namespace rulec
