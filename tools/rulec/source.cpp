// Rule source reading, checking and canonical printing (see source.h).
#include "tools/rulec/source.h"

#include <hs/hs.h>
#include <pcre.h>

#include <algorithm>
#include <set>

#include "ruledb/pattern_db_records.h"
#include "tools/rulec/condition_names.h"
#include "tools/rulec/dump_source.h"
#include "tools/rulec/pattern_db_file.h"

namespace rulec {
namespace {

// Turns a JSON rule document into checked in-memory structures and prints those structures back as
// JSON in one settled form. read_rule_set hands each section to its own reader; a bad value ends
// the read with a SourceError that carries its place in the document, built up from field names
// and list indexes on the way down. Within the pattern database, conditions are read before
// anything that refers to them, because condition_bit derives a condition's bit from its position
// in the list. The to_json overloads write the same field names that the readers accept.
void check_hs_pattern(const std::string &regex, unsigned flags, const std::string &place) {
  hs_database_t *db = nullptr;
  hs_compile_error_t *err = nullptr;
  if (hs_compile(regex.c_str(), flags, HS_MODE_BLOCK, nullptr, &db, &err) != HS_SUCCESS) {
    std::string msg = err ? err->message : "unknown error";
    // The message was copied into msg above, since err->message belongs to err and goes away with
    // this call.
    hs_free_compile_error(err);
    throw SourceError(place, "regular expression does not compile: " + msg);
  }
  // The compile serves only as a check; nothing keeps the database.
  hs_free_database(db);
}

void check_pcre_pattern(const std::string &regex, int options, const std::string &place) {
  const char *err = nullptr;
  int erroff = 0;
  // PCRE_ANCHORED lets the pattern match only at the position where matching starts. It does not
  // affect whether the pattern compiles.
  pcre *re = pcre_compile(regex.c_str(), PCRE_ANCHORED | options, &err, &erroff, nullptr);
  if (re == nullptr)
    throw SourceError(place, "regular expression does not compile: " + std::string(err) +
                                 " at offset " + std::to_string(erroff));
  pcre_free(re);
}

// Keeps the order and the duplicates of the source. Callers that need a settled order, such as
// read_when, sort and drop repeats themselves.
std::vector<std::string> read_string_list(const json &v, const std::string &place) {
  std::vector<std::string> out;
  as_array(v, place);
  for (size_t i = 0; i < v.size(); ++i) out.push_back(as_string(v[i], place_index(place, i)));
  return out;
}

Condition read_condition(const json &v, const std::string &place) {
  ObjectReader r(v, place);
  Condition c;
  c.name = r.string("name");
  // condition_bit looks among the fixed conditions first, so a condition defined here under a
  // fixed name could never be reached by a rule.
  if (c.name.empty() || fixed_condition(c.name))
    throw SourceError(r.place_of("name"), "condition name \"" + c.name +
                                              "\" is empty or names a fixed condition");
  std::string on = r.string_or("on", "value");
  bool found = false;
  for (const ScanTarget &t : kScanTargets)
    if (t.name == on) c.on = t.on, found = true;
  if (!found)
    throw SourceError(r.place_of("on"), "unknown scan target \"" + on +
                                            "\" (value, param, script, first_param, second_param)");
  c.regex = r.string("regex");
  if (const json *f = r.optional("flags")) {
    c.flags = read_string_list(*f, r.place_of("flags"));
    for (size_t i = 0; i < c.flags.size(); ++i) {
      bool known = false;
      for (const HsFlagName &h : kHsFlags) known |= h.name == c.flags[i];
      if (!known)
        throw SourceError(place_index(r.place_of("flags"), i),
                          "unknown flag \"" + c.flags[i] + "\"");
    }
    // Sorting waits until the loop above has finished, so the index in an "unknown flag" error is
    // the flag's position in the source. Afterwards the order and repeats of the source no longer
    // matter: dotall, caseless, dotall becomes caseless, dotall.
    std::sort(c.flags.begin(), c.flags.end());
    c.flags.erase(std::unique(c.flags.begin(), c.flags.end()), c.flags.end());
  }
  check_hs_pattern(c.regex, hs_flag_value(c.flags), r.place_of("regex"));
  // The confirm pattern is compiled by PCRE, not Hyperscan, so it gets only those flags that
  // pcre_options can translate. Without the field c.confirm stays unset, and to_json leaves it
  // out.
  if (const json *cf = r.optional("confirm")) {
    c.confirm = as_string(*cf, r.place_of("confirm"));
    check_pcre_pattern(*c.confirm, pcre_options(c.flags), r.place_of("confirm"));
  }
  r.done();
  return c;
}

// Reads a list of condition names and returns it sorted by bit, refusing
// unknown names.
std::vector<std::string> read_when(const PatternDb &db, const json &v, const std::string &place) {
  std::vector<std::string> names = read_string_list(v, place);
  // Runs before the sort for two reasons: the reported index still matches the source, and the
  // comparison below never meets the -1 of an unknown name.
  for (size_t i = 0; i < names.size(); ++i)
    if (condition_bit(db, names[i]) < 0)
      throw SourceError(place_index(place, i), "unknown condition \"" + names[i] + "\"");
  std::sort(names.begin(), names.end(), [&](const std::string &a, const std::string &b) {
    return condition_bit(db, a) < condition_bit(db, b);
  });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void check_initial(const PatternDb &db, const std::vector<std::string> &when,
                   const std::string &place) {
  for (const std::string &n : when) {
    const FixedCondition *f = fixed_condition(n);
    if (f && f->needs_initial &&
        std::find(db.initial_bits.begin(), db.initial_bits.end(), n) == db.initial_bits.end())
      throw SourceError(place, "condition \"" + n +
                                   "\" is only ever cleared by the engine: list it in initial_bits");
  }
}

// Reads one entry of "functions", or the single "request_start" object, for which name_required is
// false and the name may be left out. db must already hold its conditions and initial bits, and
// groups the ids of every defined group, because names and group ids are checked against them on
// the spot.
PdFunction read_function(const PatternDb &db, const std::set<int32_t> &groups, const json &v,
                         const std::string &place, bool name_required) {
  ObjectReader r(v, place);
  PdFunction f;
  f.name = name_required ? r.string("name") : r.string_or("name", "request_start");
  if (f.name.empty()) throw SourceError(r.place_of("name"), "function name is empty");
  std::string letter = r.string("letter");
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass a plain
  // comparison. A non-ASCII character in UTF-8 takes at least two bytes and already fails the size
  // test.
  if (letter.size() != 1 || static_cast<unsigned char>(letter[0]) >= 0x80 || letter[0] == 0)
    throw SourceError(r.place_of("letter"), "letter must be one ASCII character");
  f.letter = letter[0];
  f.listed = r.boolean_or("listed", false);
  f.extra_flags = r.unsigned_or("extra_flags", UINT64_MAX, 0);
  if (const json *s = r.optional("suppressions")) {
    std::string sp = r.place_of("suppressions");
    as_array(*s, sp);
    for (size_t i = 0; i < s->size(); ++i) {
      ObjectReader sr((*s)[i], place_index(sp, i));
      PdSuppression sup;
      sup.clear = sr.string("clear");
      // Any known condition may be cleared, fixed or defined in the source. Only the "when" list
      // goes through check_initial, since clearing a bit does not depend on its having been set.
      if (condition_bit(db, sup.clear) < 0)
        throw SourceError(sr.place_of("clear"), "unknown condition \"" + sup.clear + "\"");
      sup.when = read_when(db, sr.get("when"), sr.place_of("when"));
      check_initial(db, sup.when, sr.place_of("when"));
      sr.done();
      f.suppressions.push_back(std::move(sup));
    }
  }
  if (const json *rl = r.optional("rules")) {
    std::string rp = r.place_of("rules");
    as_array(*rl, rp);
    for (size_t i = 0; i < rl->size(); ++i) {
      ObjectReader rr((*rl)[i], place_index(rp, i));
      PdRule rule;
      // Ids start at 1, the same range that read_whitelist accepts for the rule ids it lists.
      rule.id = static_cast<uint32_t>(rr.integer("id", 1, UINT32_MAX));
      rule.kind = static_cast<int32_t>(rr.integer_or("kind", INT32_MIN, INT32_MAX, 0));
      rule.level = static_cast<int32_t>(rr.integer_or("level", INT32_MIN, INT32_MAX, 0));
      rule.group = static_cast<int32_t>(rr.integer("group", INT32_MIN, INT32_MAX));
      // A rule may only name a group defined in the same database; with no "groups" section the
      // set is empty and every rule is refused.
      if (!groups.count(rule.group))
        throw SourceError(rr.place_of("group"), "no group with id " + std::to_string(rule.group));
      if (const json *info = rr.optional("info")) rule.info = as_string(*info, rr.place_of("info"));
      rule.when = read_when(db, rr.get("when"), rr.place_of("when"));
      check_initial(db, rule.when, rr.place_of("when"));
      rr.optional("examples");  // calls for `tavo-rulec test` (examples.h), not stored
      rr.done();
      f.rules.push_back(std::move(rule));
    }
  }
  r.done();
  return f;
}

// Starts from an explicit array so that an empty list prints as [] and not as null. It serves for
// any list of strings, such as flags, exclusions and danger marks.
json when_json(const std::vector<std::string> &when) {
  json a = json::array();
  for (const std::string &n : when) a.push_back(n);
  return a;
}

// Writes fields that hold their default too, such as kind 0 or listed false, so a source that
// spells them out and one that omits them print alike. Only "info" is left out when unset, which
// keeps a missing text distinct from an empty one.
json function_json(const PdFunction &f) {
  json j;
  j["name"] = f.name;
  // A bare char would be stored as a JSON number, so the letter is wrapped in a one-character
  // string.
  j["letter"] = std::string(1, f.letter);
  j["listed"] = f.listed;
  j["extra_flags"] = f.extra_flags;
  json sups = json::array();
  for (const PdSuppression &s : f.suppressions)
    sups.push_back(json{{"clear", s.clear}, {"when", when_json(s.when)}});
  j["suppressions"] = sups;
  json rules = json::array();
  for (const PdRule &r : f.rules) {
    json jr;
    jr["id"] = r.id;
    jr["kind"] = r.kind;
    jr["level"] = r.level;
    jr["group"] = r.group;
    if (r.info) jr["info"] = *r.info;
    jr["when"] = when_json(r.when);
    rules.push_back(jr);
  }
  j["rules"] = rules;
  return j;
}

}  // namespace

// Combines the flag values with OR, so order and repeats have no effect and an empty list gives 0.
// An unknown name adds nothing here; read_condition refuses such names before it calls this.
unsigned hs_flag_value(const std::vector<std::string> &names) {
  unsigned v = 0;
  for (const std::string &n : names)
    for (const HsFlagName &h : kHsFlags)
      if (h.name == n) v |= h.value;
  return v;
}

int pcre_options(const std::vector<std::string> &names) {
  // The flags that change what a pattern matches; the others (single match,
  // allow empty) only change how the scan reports matches.
  static const struct {
    const char *name;
    int option;
  } kOptions[] = {{"caseless", PCRE_CASELESS}, {"dotall", PCRE_DOTALL},
                  {"multiline", PCRE_MULTILINE}, {"utf8", PCRE_UTF8}, {"ucp", PCRE_UCP}};
  int v = 0;
  for (const std::string &n : names)
    for (const auto &o : kOptions)
      if (n == o.name) v |= o.option;
  return v;
}

// Returns the fixed bit of a fixed condition, otherwise kFirstFreeBit plus the position in
// db.conditions, or -1 for an unknown name. The third condition of the source thus gets
// kFirstFreeBit + 2, and inserting one ahead of it moves it and all later ones up by a bit.
int condition_bit(const PatternDb &db, const std::string &name) {
  if (const FixedCondition *f = fixed_condition(name)) return f->bit;
  for (size_t i = 0; i < db.conditions.size(); ++i)
    if (db.conditions[i].name == name) return tavo::kFirstFreeBit + static_cast<int>(i);
  return -1;
}

// The sections are read in order of dependence, whatever their order in the JSON object:
// conditions, then initial_bits, which names conditions, then groups, and last the functions,
// which are checked against all three.
PatternDb read_pattern_db(const json &v, const std::string &place) {
  ObjectReader r(v, place);
  PatternDb db;
  db.signature = static_cast<int32_t>(r.integer_or("signature", INT32_MIN, INT32_MAX, 0));
  if (const json *c = r.optional("conditions")) {
    std::string cp = r.place_of("conditions");
    as_array(*c, cp);
    std::set<std::string> names;
    for (size_t i = 0; i < c->size(); ++i) {
      Condition cond = read_condition((*c)[i], place_index(cp, i));
      // condition_bit stops at the first match, so a second condition of the same name would own a
      // bit that no rule could refer to.
      if (!names.insert(cond.name).second)
        throw SourceError(place_index(cp, i), "condition \"" + cond.name + "\" defined twice");
      db.conditions.push_back(std::move(cond));
    }
    // The bit words hold kPdMaxBitWords * 64 bits, and those below kFirstFreeBit are not available
    // to the source. At exactly this count the last condition gets bit kPdMaxBitWords * 64 - 1,
    // the highest there is.
    size_t max_conditions = tavo::kPdMaxBitWords * 64 - tavo::kFirstFreeBit;
    if (db.conditions.size() > max_conditions)
      throw SourceError(cp, "too many conditions (at most " + std::to_string(max_conditions) + ")");
  }
  if (const json *ib = r.optional("initial_bits"))
    db.initial_bits = read_when(db, *ib, r.place_of("initial_bits"));
  for (const char *list : {"exclusions", "blacklisted_domains"}) {
    if (const json *e = r.optional(list)) {
      std::string ep = r.place_of(list);
      // The conversion to std::string makes this compare text; == on two const char pointers would
      // compare addresses. The result is a reference, so the assignment below fills the list
      // inside db.
      auto &out = std::string(list) == "exclusions" ? db.exclusions : db.blacklisted_domains;
      out = read_string_list(*e, ep);
      for (size_t i = 0; i < out.size(); ++i) check_hs_pattern(out[i], 0, place_index(ep, i));
    }
  }
  std::set<int32_t> group_ids;
  if (const json *g = r.optional("groups")) {
    std::string gp = r.place_of("groups");
    as_array(*g, gp);
    for (size_t i = 0; i < g->size(); ++i) {
      ObjectReader gr((*g)[i], place_index(gp, i));
      PdGroup group;
      group.id = static_cast<int32_t>(gr.integer("id", INT32_MIN, INT32_MAX));
      group.global = gr.boolean_or("global", false);
      gr.done();
      if (!group_ids.insert(group.id).second)
        throw SourceError(place_index(gp, i), "group " + std::to_string(group.id) + " defined twice");
      db.groups.push_back(group);
    }
  }
  if (const json *fl = r.optional("functions")) {
    std::string fp = r.place_of("functions");
    as_array(*fl, fp);
    std::set<std::string> names;
    for (size_t i = 0; i < fl->size(); ++i) {
      PdFunction f = read_function(db, group_ids, (*fl)[i], place_index(fp, i), true);
      if (!names.insert(f.name).second)
        throw SourceError(place_index(fp, i), "function \"" + f.name + "\" listed twice");
      db.functions.push_back(std::move(f));
    }
  }
  if (const json *rs = r.optional("request_start"))
    db.request_start = read_function(db, group_ids, *rs, r.place_of("request_start"), false);
  r.done();
  normalize_flags(db);
  return db;
}

namespace {

// Checks the form of a whitelist entry's "learned" notes (what `tavo-rulec
// learn` saw of each proposed rule, for the operator); they are not stored.
void check_learned_notes(const json &notes, const std::string &place) {
  as_array(notes, place);
  for (size_t i = 0; i < notes.size(); ++i) {
    ObjectReader nr(notes[i], place_index(place, i));
    // The values read here are dropped; reading them only checks type and range. "rule" must be
    // present, while the texts and counts below may be missing.
    nr.integer("rule", 1, UINT32_MAX);
    for (const char *text : {"reason", "first_seen", "last_seen", "function", "uri", "script_seen"})
      nr.string_or(text, "");
    for (const char *count : {"log_only", "blocks"}) nr.unsigned_or(count, UINT64_MAX, 0);
    nr.done();
  }
}

}  // namespace

// Reads one whitelist. The version comes first because the limits on script names and rule lists
// depend on it.
Whitelist read_whitelist(const json &v, const std::string &place) {
  ObjectReader r(v, place);
  Whitelist wl;
  wl.version = static_cast<uint32_t>(r.integer("version", 3, 4));
  std::string ep = r.place_of("entries");
  const json &entries = as_array(r.get("entries"), ep);
  std::set<std::string> scripts;
  for (size_t i = 0; i < entries.size(); ++i) {
    ObjectReader er(entries[i], place_index(ep, i));
    WhitelistEntry e;
    e.script = er.string("script");
    // The library keeps only the last entry of a name: a second one would
    // silently undo the first (an entry copied in beside an existing one).
    if (!scripts.insert(e.script).second)
      throw SourceError(er.place_of("script"), "script \"" + e.script +
                                                   "\" has an entry already: list all its rules in one entry");
    // The limit counts bytes, not characters. A name of 4096 bytes is refused in version 3 and
    // accepted in version 4.
    size_t max_key = wl.version == 3 ? 4095 : 65534;
    if (e.script.size() > max_key || e.script.find('\0') != std::string::npos)
      throw SourceError(er.place_of("script"),
                        "script name longer than " + std::to_string(max_key) +
                            " bytes or holding a zero byte");
    const json &rules = er.get("rules");
    std::string rp = er.place_of("rules");
    if (rules.is_string()) {
      if (rules.get<std::string>() != "all")
        throw SourceError(rp, "expected \"all\" or a list of rule ids");
      // e.rules stays empty in this case, so e.all is what tells "every rule" from an empty list
      // of ids.
      e.all = true;
    } else {
      as_array(rules, rp);
      // A list of 33 ids is refused in version 3 but fits in version 4, which takes up to 255. An
      // empty list passes only in version 4, where e.all stays false.
      size_t max_ids = wl.version == 3 ? 32 : 255;
      if (rules.size() > max_ids)
        throw SourceError(rp, "more than " + std::to_string(max_ids) + " rule ids");
      if (rules.empty() && wl.version == 3)
        throw SourceError(rp, "an empty list in a version 3 file whitelists every rule: write \"all\"");
      for (size_t k = 0; k < rules.size(); ++k)
        e.rules.push_back(static_cast<uint32_t>(as_integer(rules[k], place_index(rp, k), 1, UINT32_MAX)));
    }
    if (const json *notes = er.optional("learned")) check_learned_notes(*notes, er.place_of("learned"));
    er.done();
    wl.entries.push_back(std::move(e));
  }
  r.done();
  return wl;
}

// Every section is optional, and a missing one leaves its member of the rule set empty. The root
// has the empty place, from which the places of all nested values are built.
RuleSet read_rule_set(const json &doc) {
  ObjectReader r(doc, "");
  RuleSet rs;
  if (const json *pd = r.optional("pattern_database"))
    rs.pattern_database = read_pattern_db(*pd, r.place_of("pattern_database"));
  if (const json *rd = r.optional("rules_dump"))
    rs.rules_dump = read_rules_dump(*rd, r.place_of("rules_dump"));
  if (const json *sr = r.optional("script_rules"))
    rs.script_rules = read_script_rules(*sr, r.place_of("script_rules"));
  if (const json *wls = r.optional("whitelists")) {
    std::string wp = r.place_of("whitelists");
    // Checked before the loop because it.key() works only on the iterators of a JSON object.
    if (!wls->is_object()) throw SourceError(wp, "expected an object of file name -> whitelist");
    for (auto it = wls->begin(); it != wls->end(); ++it) {
      std::string name = it.key();
      // Any ".." is refused, even inside a longer name such as "a..b", while subdirectories as in
      // "lists/a" are allowed.
      if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos)
        throw SourceError(place_field(wp, name), "whitelist file name must be a relative path");
      rs.whitelists[name] = read_whitelist(it.value(), place_field(wp, name));
    }
  }
  if (const json *dm = r.optional("danger_marks")) {
    std::string dp = r.place_of("danger_marks");
    rs.danger_marks = read_string_list(*dm, dp);
    for (size_t i = 0; i < rs.danger_marks.size(); ++i)
      if (rs.danger_marks[i].empty() || rs.danger_marks[i][0] != '/')
        throw SourceError(place_index(dp, i), "a danger mark names an absolute path");
  }
  r.done();
  return rs;
}

// Conditions are printed in stored order, which must not change: their positions decide their
// bits, so sorting them by name would renumber them when the output is read back.
json to_json(const PatternDb &db) {
  json j;
  j["signature"] = db.signature;
  j["initial_bits"] = when_json(db.initial_bits);
  json conds = json::array();
  for (const Condition &c : db.conditions) {
    json jc;
    jc["name"] = c.name;
    jc["on"] = std::string(scan_target(c.on).name);
    jc["regex"] = c.regex;
    jc["flags"] = when_json(c.flags);
    if (c.confirm) jc["confirm"] = *c.confirm;
    conds.push_back(jc);
  }
  j["conditions"] = conds;
  j["exclusions"] = when_json(db.exclusions);
  j["blacklisted_domains"] = when_json(db.blacklisted_domains);
  json groups = json::array();
  for (const PdGroup &g : db.groups) groups.push_back(json{{"id", g.id}, {"global", g.global}});
  j["groups"] = groups;
  json fns = json::array();
  for (const PdFunction &f : db.functions) fns.push_back(function_json(f));
  j["functions"] = fns;
  if (db.request_start) j["request_start"] = function_json(*db.request_start);
  return j;
}

json to_json(const Whitelist &wl) {
  json j;
  j["version"] = wl.version;
  json entries = json::array();
  for (const WhitelistEntry &e : wl.entries) {
    json je;
    je["script"] = e.script;
    // Tested before the ids, so that "all" and an empty list, which both have no ids in e.rules,
    // print differently.
    if (e.all) {
      je["rules"] = "all";
    } else {
      json ids = json::array();
      for (uint32_t id : e.rules) ids.push_back(id);
      je["rules"] = ids;
    }
    entries.push_back(je);
  }
  j["entries"] = entries;
  return j;
}

json to_json(const RuleSet &rs) {
  // Starts as an object so that a rule set without any section prints as {} and not as null, which
  // read_rule_set can take in again.
  json j = json::object();
  if (rs.pattern_database) j["pattern_database"] = to_json(*rs.pattern_database);
  if (rs.rules_dump) j["rules_dump"] = to_json(*rs.rules_dump);
  if (rs.script_rules) j["script_rules"] = to_json(*rs.script_rules);
  // An empty map is left out, so a source with an empty "whitelists" object and one without the
  // field print the same. Danger marks are treated likewise below.
  if (!rs.whitelists.empty()) {
    json w = json::object();
    for (const auto &[name, wl] : rs.whitelists) w[name] = to_json(wl);
    j["whitelists"] = w;
  }
  if (!rs.danger_marks.empty()) j["danger_marks"] = when_json(rs.danger_marks);
  return j;
}

}  // namespace rulec
