// Reading rule examples from the source document.
#include "tools/rulec/examples.h"

#include <set>

namespace rulec {

namespace {

// The strings of the array v (at place); throws SourceError otherwise.
std::vector<std::string> string_list(const json &v, const std::string &place) {
  as_array(v, place);
  std::vector<std::string> out;
  for (size_t i = 0; i < v.size(); ++i) out.push_back(as_string(v[i], place_index(place, i)));
  return out;
}

// One example call at place, its defaults filled in from the rule: the
// rule's function, the value parameter the module would check.
ExampleCall read_call(const json &v, const std::string &place, uint32_t rule_id, bool must_block,
                      const std::string &function, bool request_start) {
  // ObjectReader remembers which fields were asked for and done() refuses the rest, so a new field
  // has to be read before done(); a field of the other branch, such as "params" in a request-start
  // example, ends as an unknown field.
  ObjectReader r(v, place);
  ExampleCall c;
  c.place = place;
  c.rule_id = rule_id;
  c.must_block = must_block;
  c.request_start = request_start;
  c.script = r.string_or("script", kDefaultExampleScript);
  c.min_level = static_cast<int>(r.integer_or("min_level", INT32_MIN, INT32_MAX, 0));
  c.group = static_cast<int>(r.integer_or("group", INT32_MIN, INT32_MAX, 0));
  if (request_start) {
    if (const json *q = r.optional("request")) c.params = string_list(*q, r.place_of("request"));
    // A request-start check is judged by the script, so "value" is not read here and giving one is
    // an error.
    c.value = c.script;
  } else {
    // The rule's function is a fallback; it is empty when the rule names none or several, and then
    // the example has to name one itself.
    c.function = r.string_or("function", function);
    if (c.function.empty()) throw SourceError(r.place_of("function"), "the example names no function");
    if (const json *p = r.optional("params")) c.params = string_list(*p, r.place_of("params"));
    if (c.params.size() > 10) throw SourceError(r.place_of("params"), "at most 10 parameters");
    // An explicit "value" wins over the parameter. For file_put_contents with params ["/tmp/a",
    // "data"] the index is 1 and the value "data"; with one parameter the index is past the end
    // and the value stays empty.
    size_t at = value_param(c.function);
    c.value = r.string_or("value", at < c.params.size() ? c.params[at] : std::string());
  }
  r.done();
  return c;
}

// The ids of the rules of a pattern database function list.
void pd_ids(const json &functions, std::set<uint32_t> &ids) {
  // Entries of the wrong shape are skipped without an error, since this collects ids and does not
  // validate the rules.
  if (!functions.is_array()) return;
  for (const json &f : functions) {
    if (!f.is_object() || !f.contains("rules") || !f["rules"].is_array()) continue;
    for (const json &r : f["rules"])
      if (r.is_object() && r.contains("id") && r["id"].is_number_unsigned()) ids.insert(r["id"].get<uint32_t>());
  }
}

}  // namespace

size_t value_param(const std::string &function) {
  static const std::set<std::string> second = {"file_put_contents", "fwrite", "fputs", "copy",
                                               "rename", "link", "symlink"};
  return second.count(function) ? 1 : 0;
}

void read_rule_examples(const json &rule, const std::string &place, const std::string &function,
                        bool request_start, std::vector<ExampleCall> &out) {
  if (!rule.is_object() || !rule.contains("examples")) return;
  std::string ep = place_field(place, "examples");
  ObjectReader r(rule["examples"], ep);
  // A missing or non-unsigned id becomes 0; the examples are still read, under rule 0.
  uint32_t id = rule.contains("id") && rule["id"].is_number_unsigned() ? rule["id"].get<uint32_t>() : 0;
  std::string fn = function;
  // Exactly one entry gives an unambiguous default; with two, each call example names its own
  // function or read_call throws.
  if (fn.empty() && rule.contains("functions") && rule["functions"].is_array() && rule["functions"].size() == 1 &&
      rule["functions"][0].is_string())
    fn = rule["functions"][0].get<std::string>();
  // Block examples are appended before pass examples, whatever their order in the source; the
  // first letter of the kind sets must_block.
  for (const char *kind : {"block", "pass"}) {
    const json *list = r.optional(kind);
    if (list == nullptr) continue;
    std::string lp = r.place_of(kind);
    as_array(*list, lp);
    for (size_t i = 0; i < list->size(); ++i)
      out.push_back(read_call((*list)[i], place_index(lp, i), id, kind[0] == 'b', fn, request_start));
  }
  // Any key beside "block" and "pass" is refused, so a misspelt list cannot drop its examples
  // silently.
  r.done();
}

std::vector<ExampleCall> read_examples(const json &doc) {
  std::vector<ExampleCall> out;
  std::set<uint32_t> pd_rules, dump_rules;
  // contains() comes before operator[] because a const json must not be indexed with a missing
  // key; the pointers refer into doc.
  const json *pd = doc.is_object() && doc.contains("pattern_database") ? &doc["pattern_database"] : nullptr;
  const json *rd = doc.is_object() && doc.contains("rules_dump") ? &doc["rules_dump"] : nullptr;
  if (pd != nullptr && pd->is_object()) {
    if (pd->contains("functions")) {
      pd_ids((*pd)["functions"], pd_rules);
      const json &fs = (*pd)["functions"];
      for (size_t i = 0; fs.is_array() && i < fs.size(); ++i) {
        const json &f = fs[i];
        if (!f.is_object() || !f.contains("rules") || !f["rules"].is_array()) continue;
        std::string name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "";
        std::string rp = place_field(place_index("/pattern_database/functions", i), "rules");
        for (size_t j = 0; j < f["rules"].size(); ++j)
          read_rule_examples(f["rules"][j], place_index(rp, j), name, false, out);
      }
    }
    if (pd->contains("request_start")) {
      const json &f = (*pd)["request_start"];
      pd_ids(json::array({f}), pd_rules);
      if (f.is_object() && f.contains("rules") && f["rules"].is_array())
        for (size_t j = 0; j < f["rules"].size(); ++j)
          read_rule_examples(f["rules"][j], place_index("/pattern_database/request_start/rules", j), "", true, out);
    }
  }
  if (rd != nullptr && rd->is_object() && rd->contains("rules") && (*rd)["rules"].is_array()) {
    const json &rules = (*rd)["rules"];
    for (size_t j = 0; j < rules.size(); ++j) {
      const json &r = rules[j];
      if (r.is_object() && r.contains("id") && r["id"].is_number_unsigned())
        dump_rules.insert(static_cast<uint32_t>(r["id"].get<uint64_t>()));
      bool rs = r.is_object() && r.contains("request_start") && r["request_start"].is_boolean() &&
                r["request_start"].get<bool>();
      read_rule_examples(r, place_index("/rules_dump/rules", j), "", rs, out);
    }
  }
  // The flags are set after both forms are read, since an example from the pattern database is
  // appended before the dump's ids are known. An id present in both forms sets both flags,
  // wherever its example was written.
  for (ExampleCall &c : out) {
    c.in_pattern_db = pd_rules.count(c.rule_id) > 0;
    c.in_rules_dump = dump_rules.count(c.rule_id) > 0;
  }
  return out;
}

}  // namespace rulec
