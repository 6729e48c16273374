// Whitelist proposals from the module's rule matches (see learn.h).
#include "tools/rulec/learn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "tavo.h"
#include "tools/rulec/event_log.h"
#include "util/path.h"

namespace rulec {
namespace {

// The event log writes at most this many bytes of a script name; a longer
// one ends in "..." and is not the real name.
constexpr size_t kEventScriptBytes = 1024;
// Bad lines told one by one; the rest only counted.
constexpr size_t kBadLinesShown = 10;

using PairKey = std::pair<std::string, uint32_t>;  // script as looked up, rule

// A match that read_events takes up ends in exactly one place, tested in this order:
// blocks_unused, refused, unknown_rule, covered, or a proposal. lines also counts bad lines and
// events of other kinds; dropped adds up numbers the events themselves carry and counts no line.
struct Counts {
  uint64_t lines = 0, matches = 0, bad_lines = 0, blocks_unused = 0, refused = 0,
           unknown_rule = 0, covered = 0, dropped = 0;
};

// What the rule source says about a pair (both null without a source).
struct SourceView {
  const std::map<uint32_t, std::string> *known = nullptr;  // rule id -> reason
  const Whitelist *whitelist = nullptr;                     // the file proposed for
};

// Everything the events gave, across files.
struct Tally {
  std::map<PairKey, Proposal> pairs;
  std::map<std::string, std::pair<std::string, uint64_t>> refused;  // script -> why, matches
  std::map<uint32_t, uint64_t> unknown;                             // rule -> matches
  Counts n;
  std::vector<std::string> messages;
};

// "1 match", "3 matches".
std::string counted(uint64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Why script cannot be proposed, or "" with key set to the name the
// library looks up for it.
std::string script_problem(const std::string &script, std::string &key) {
  if (script.empty()) return "the event names no script";
  if (!is_utf8(script)) return "the script name is not UTF-8 text";
  // unsigned char keeps UTF-8 bytes from 0x80 up out of the range below 0x20. A zero byte is
  // refused here too; in the C string made below it would end the name early.
  for (unsigned char c : script)
    if (c < 0x20 || c == 0x7f) return "the script name holds control characters";
  if (script.size() > kEventScriptBytes) return "the script name may have been cut by the event log";
  char name[tavo::kPathMax];
  std::memcpy(name, script.c_str(), script.size() + 1);
  // Cuts the copy in place, so key comes out as the library sees it: "/var/www/site/a.php(12) :
  // eval()'d code" gives "/var/www/site/a.php".
  tavo_extract_correct_php_script_name(name);
  key = name;
  if (key.empty() || key[0] != '/') return "the script name is not an absolute path";
  char normal[tavo::kPathMax];
  // A name that resolving would change is refused, not rewritten: for "/var/www//site/a.php" the
  // resolved path differs from key. A name that cannot be resolved ends here too.
  if (tavo_resolve_path(name, normal) == nullptr || key != normal)
    return "the script name is not in normal form (\".\", \"..\" or repeated \"/\")";
  return "";
}

// The rule ids of a source (low 32 bits, as whitelists use them) with their
// reasons.
std::map<uint32_t, std::string> source_rules(const RuleSet &rs) {
  std::map<uint32_t, std::string> ids;
  auto add = [&](uint64_t id, const std::optional<std::string> &info) {
    // The entry is made even when the rule has no info, so the id still counts as known. Ids equal
    // in their low 32 bits share one entry (4294967307 and 11 both land on 11), and the first
    // non-empty reason stays; the pattern database is added first, so its text wins.
    auto &reason = ids[static_cast<uint32_t>(id)];
    if (reason.empty() && info) reason = *info;
  };
  if (rs.pattern_database) {
    for (const PdFunction &f : rs.pattern_database->functions)
      for (const PdRule &r : f.rules) add(r.id, r.info);
    if (rs.pattern_database->request_start)
      for (const PdRule &r : rs.pattern_database->request_start->rules) add(r.id, r.info);
  }
  if (rs.rules_dump)
    for (const DumpRule &r : rs.rules_dump->rules) add(r.id, r.info);
  if (rs.script_rules)
    for (const auto &[name, rules] : rs.script_rules->files)
      for (const DumpRule &r : rules) add(r.id, r.info);
  return ids;
}

// True when the whitelist already keeps rule from firing for script: the
// script's entry lists it (or all rules), or the entry for every script
// lists it (which never stands for all rules).
bool already_covered(const Whitelist &wl, const std::string &script, uint32_t rule) {
  for (const WhitelistEntry &e : wl.entries) {
    // The loop goes on past entries that do not match, because the script's own entry and the one
    // for every script (an empty name) may come in either order.
    bool own = e.script == script;
    if (own && e.all) return true;
    if ((own || e.script.empty()) && !e.all)
      for (uint32_t id : e.rules)
        if (id == rule) return true;
  }
  return false;
}

// Adds one match to the proposals.
void record(std::map<PairKey, Proposal> &pairs, const MatchEvent &e, const std::string &key) {
  Proposal &p = pairs[{key, e.rule}];
  // Read before the count below goes up: a Proposal just made by the lookup has both counts at
  // zero.
  bool first = p.log_only + p.blocks == 0;
  (e.event == "block" ? p.blocks : p.log_only) += 1;
  // Time stamps are compared as text, which gives time order because they share one fixed layout
  // with the largest unit first: "2026-12-20T23:59:59.999Z" sorts before
  // "2026-12-21T04:00:00.000Z". The evidence follows the earliest time, not the order of reading;
  // with equal times the match read first stays.
  if (first || e.time < p.first_seen) {
    p.script = key;
    p.rule = e.rule;
    p.first_seen = e.time;
    p.function = readable_text(e.function);
    p.uri = readable_text(e.uri);
    // Kept as it came, without readable_text: script_problem has already refused names that are
    // not UTF-8 or hold control characters.
    p.script_seen = e.script == key ? "" : e.script;
    // Once set, the reason stays even when an earlier match replaces the rest.
    if (p.reason.empty()) p.reason = readable_text(e.info);
  }
  if (first || e.time > p.last_seen) p.last_seen = e.time;
}

// Reads one event log into tally; name is how messages call it.
void read_events(FILE *in, const std::string &name, const LearnOptions &opt, const SourceView &src,
                 Tally &tally) {
  EventReader reader(in);
  std::string line, problem;
  bool too_long = false;
  Counts &n = tally.n;
  while (reader.next_line(line, too_long)) {
    ++n.lines;
    MatchEvent e;
    LineKind kind = too_long ? LineKind::bad : parse_event_line(line, e, problem);
    if (too_long) problem = "longer than " + std::to_string(kMaxEventLine) + " bytes";
    if (kind == LineKind::bad) {
      // The old value is compared, so the first ten bad lines get a message and later ones only
      // raise the count.
      if (n.bad_lines++ < kBadLinesShown)
        tally.messages.push_back(name + ":" + std::to_string(reader.line_number()) + ": " + problem +
                               ": line left out");
      continue;
    }
    if (kind != LineKind::match) continue;
    ++n.matches;
    // Added before the filters below, so it counts even when this match is not proposed.
    n.dropped += e.dropped;
    if (e.event == "block" && !opt.blocks) {
      ++n.blocks_unused;
      continue;
    }
    std::string key;
    std::string why = script_problem(e.script, key);
    if (!why.empty()) {
      auto &r = tally.refused[e.script];
      r.first = why;
      ++r.second;
      ++n.refused;
      continue;
    }
    if (src.known != nullptr && src.known->find(e.rule) == src.known->end()) {
      ++tally.unknown[e.rule];
      ++n.unknown_rule;
      continue;
    }
    if (src.whitelist != nullptr && already_covered(*src.whitelist, key, e.rule)) {
      ++n.covered;
      continue;
    }
    record(tally.pairs, e, key);
  }
  // A read error ends the loop just as the end of the file does, so the stream is asked which it
  // was.
  if (ferror(in)) throw std::runtime_error(name + ": read error: " + std::strerror(errno));
}

// The "learned" note of one proposal.
json note_json(const Proposal &p) {
  json n;
  n["rule"] = p.rule;
  n["reason"] = p.reason;
  n["log_only"] = p.log_only;
  n["blocks"] = p.blocks;
  n["first_seen"] = p.first_seen;
  n["last_seen"] = p.last_seen;
  n["function"] = p.function;
  n["uri"] = p.uri;
  if (!p.script_seen.empty()) n["script_seen"] = p.script_seen;
  return n;
}

// The proposals grouped by script, in order.
std::map<std::string, std::vector<const Proposal *>> by_script(const Learned &learned) {
  // The pointers lead into learned.proposals and hold only while that vector is left unchanged;
  // merge_proposals adds to messages alone while it uses them. Within a script the rule order of
  // the proposals is kept.
  std::map<std::string, std::vector<const Proposal *>> scripts;
  for (const Proposal &p : learned.proposals) scripts[p.script].push_back(&p);
  return scripts;
}

}  // namespace

std::string quoted(const std::string &s) {
  return json(readable_text(s)).dump(-1, ' ', true);
}

Learned learn_from_events(const LearnOptions &opt, const RuleSet *source) {
  Tally tally;
  std::map<uint32_t, std::string> known;
  SourceView src;
  if (source != nullptr) {
    known = source_rules(*source);
    src.known = &known;
    auto it = source->whitelists.find(opt.whitelist);
    if (it != source->whitelists.end()) src.whitelist = &it->second;
  }
  for (const std::string &name : opt.event_files) {
    FILE *in = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
    if (in == nullptr) throw std::runtime_error(name + ": cannot be read: " + std::strerror(errno));
    try {
      read_events(in, name == "-" ? "standard input" : name, opt, src, tally);
    } catch (...) {
      if (in != stdin) std::fclose(in);
      throw;
    }
    if (in != stdin) std::fclose(in);
  }
  const Counts &n = tally.n;
  Learned out;
  out.messages = std::move(tally.messages);
  if (n.bad_lines > kBadLinesShown)
    out.messages.push_back(counted(n.bad_lines - kBadLinesShown, "more line", "more lines") + " left out");
  for (const auto &[script, r] : tally.refused)
    out.messages.push_back("script " + quoted(script) + ": " + r.first + ": " +
                           counted(r.second, "match", "matches") + " not proposed");
  for (const auto &[rule, count] : tally.unknown)
    out.messages.push_back("rule " + std::to_string(rule) + " is not in the rule source: " +
                           counted(count, "match", "matches") + " not proposed");
  if (n.blocks_unused != 0)
    out.messages.push_back(counted(n.blocks_unused, "block", "blocks") +
                           " not proposed (--blocks proposes them too)");
  if (n.dropped != 0)
    out.messages.push_back("the module left out " + counted(n.dropped, "match", "matches") +
                           " (tavo.event_rate): the counts are lower bounds");
  // The map's order makes the proposals sorted. The lookup in known finds an entry for each pair,
  // as read_events has turned away rules not in it, and the source's reason replaces the event's
  // even when it is empty.
  for (auto &[key, p] : tally.pairs) {
    if (source != nullptr) p.reason = known[key.second];
    out.proposals.push_back(std::move(p));
  }
  out.summary = counted(n.lines, "line", "lines") + ", " + counted(n.matches, "match", "matches") + ": " +
                counted(out.proposals.size(), "proposal", "proposals") + " for " +
                counted(by_script(out).size(), "script", "scripts") + "; " +
                counted(n.bad_lines, "line", "lines") + " left out, " +
                counted(n.refused, "match", "matches") + " of refused scripts, " +
                std::to_string(n.unknown_rule) + " of unknown rules, " + std::to_string(n.covered) +
                " already whitelisted";
  return out;
}

json proposal_source(const Learned &learned, const std::string &whitelist) {
  // Made as an array at once, so with no proposals the file holds an empty list and not null.
  json entries = json::array();
  for (const auto &[script, ps] : by_script(learned)) {
    json e;
    e["script"] = script;
    e["rules"] = json::array();
    e["learned"] = json::array();
    for (const Proposal *p : ps) {
      e["rules"].push_back(p->rule);
      e["learned"].push_back(note_json(*p));
    }
    entries.push_back(e);
  }
  json wl;
  wl["version"] = 4;
  wl["entries"] = entries;
  json doc;
  doc["whitelists"][whitelist] = wl;
  return doc;
}

json merge_proposals(const json &source_doc, Learned &learned, const std::string &whitelist) {
  json doc = source_doc;
  json &wls = doc["whitelists"];
  json &wl = wls[whitelist];
  // The lookups above create missing fields as null, which is how a new whitelist file is told
  // from an existing one.
  if (wl.is_null()) {
    wl["version"] = 4;
    wl["entries"] = json::array();
  }
  const size_t max_ids = wl["version"] == 3 ? 32 : 255;
  // Taken after "version" and "entries" exist, since adding a field to wl can move the others.
  json &entries = wl["entries"];
  for (const auto &[script, ps] : by_script(learned)) {
    json *entry = nullptr;
    for (json &e : entries)
      if (e.at("script") == script) entry = &e;
    bool created = entry == nullptr;
    if (created) {
      json fresh;
      fresh["script"] = script;
      fresh["rules"] = json::array();
      entries.push_back(fresh);
      // Taken after push_back, which may move the array's elements.
      entry = &entries.back();
    }
    if (!(*entry)["rules"].is_array()) continue;  // "all": nothing left to add
    std::set<uint32_t> have;
    for (const json &id : (*entry)["rules"]) have.insert(id.get<uint32_t>());
    // Counted before any id is added, so a script over the limit leaves an existing entry as it
    // was: 32 ids and one new one make 33, too many for version 3. Ids already listed add nothing.
    size_t adds = 0;
    for (const Proposal *p : ps) adds += have.count(p->rule) == 0;
    if ((*entry)["rules"].size() + adds > max_ids) {
      learned.messages.push_back("script " + quoted(script) + ": its entry would list more than " +
                                 std::to_string(max_ids) + " rules: not merged");
      if (created) entries.erase(entries.end() - 1);
      continue;
    }
    // An ordered object keeps its fields in a vector: adding "learned"
    // moves them, so both references are taken after it exists.
    if (!entry->contains("learned")) (*entry)["learned"] = json::array();
    json &rules = (*entry)["rules"];
    json &notes = (*entry)["learned"];
    for (const Proposal *p : ps) {
      // An id already listed is not repeated, but its note is still added.
      if (have.insert(p->rule).second) rules.push_back(p->rule);
      notes.push_back(note_json(*p));
    }
  }
  return doc;
}

}  // namespace rulec
