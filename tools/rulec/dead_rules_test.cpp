// Rules that can never match a hooked call are refused: the engine fails a
// rule without a value test before it looks at anything else, so such a
// rule would stand in the source as protection that never acts. The empty
// pattern is how a source says "judged by the other conditions alone".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/rulec/json_reader.h"
#include "tools/rulec/source.h"

namespace fs = std::filesystem;

namespace {

// "" when the source is taken, else "PLACE: PROBLEM" of its refusal.
std::string refusal(const std::string &text) {
  try {
    (void)rulec::read_rule_set(rulec::parse_source_text(text));
    return "";
  } catch (const rulec::SourceError &e) {
    return e.place + ": " + e.problem;
  }
}

std::string dump_rules(const std::string &rules) { return R"({"rules_dump": {"rules": [)" + rules + "]}}"; }

std::string script_rules(const std::string &rules) {
  return R"({"script_rules": {"index": {"*": "common"}, "files": {"common": [)" + rules + "]}}}";
}

TEST(DeadRules, RuleShapesAreTakenOrRefusedByWhetherTheyCanMatch) {
  struct Case {
    const char *name;
    std::string source;
    std::string refused_at;  // "" when the source is taken
    const char *rule;        // the rule the message names
  } cases[] = {
      {"conditions only, no value test",
       dump_rules(R"({"id": 3102, "functions": ["include"], "param_match": {"prefix": "/tmp/"}, "param_suffix": ".php"})"),
       "/rules_dump/rules/0", "rule 3102 "},
      {"dangerous-file rule without a value test", dump_rules(R"({"id": 2104, "rule_class": 1})"),
       "/rules_dump/rules/0", "rule 2104 "},
      {"mail rule without a value test", dump_rules(R"({"id": 4101, "mail_heuristic": true})"),
       "/rules_dump/rules/0", "rule 4101 "},
      {"the dead rule is named, not the first", dump_rules(R"({"id": 1, "pattern": ""}, {"id": 2})"),
       "/rules_dump/rules/1", "rule 2 "},
      {"empty quick prefix", dump_rules(R"({"id": 5, "quick": {"prefix": ""}})"),
       "/rules_dump/rules/0/quick/prefix", "rule 5:"},
      {"empty quick prefix beside a pattern it replaces", dump_rules(R"({"id": 6, "pattern": "x", "quick": {"prefix": ""}})"),
       "/rules_dump/rules/0/quick/prefix", "rule 6:"},
      {"empty pattern", dump_rules(R"({"id": 2104, "pattern": "", "rule_class": 1})"), "", ""},
      {"main pattern", dump_rules(R"({"id": 7, "pattern": ".*x"})"), "", ""},
      {"quick prefix only", dump_rules(R"({"id": 8, "quick": {"prefix": "bash"}})"), "", ""},
      {"quick character only", dump_rules(R"({"id": 9, "quick": {"char": "n"}})"), "", ""},
      {"request-start rule", dump_rules(R"({"id": 6101, "request_start": true, "script_match": {"suffix": ".php"}})"), "",
       ""},
      {"per-script rule without a value test", script_rules(R"({"id": 7902, "functions": ["fopen"]})"),
       "/script_rules/files/common/0", "rule 7902 "},
      {"per-script request-start rule without a value test", script_rules(R"({"id": 7903, "request_start": true})"),
       "/script_rules/files/common/0", "rule 7903 "},
      {"per-script rule with the empty pattern", script_rules(R"({"id": 7902, "pattern": "", "functions": ["fopen"]})"),
       "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = refusal(c.source);
    if (c.refused_at.empty()) {
      EXPECT_EQ(got, "");
      continue;
    }
    EXPECT_EQ(got.substr(0, c.refused_at.size() + 2), c.refused_at + ": ") << got;
    EXPECT_NE(got.find(c.rule), std::string::npos) << got;
  }
}

// Every command that takes a source refuses it the same way, writing
// nothing: build into its directory, install below its root, test into the
// fixed directories (checked before it asks for the private namespace).
TEST(DeadRules, EveryCommandRefusesTheSourceAndWritesNothing) {
  const std::string dir = tavo_test::make_temp_dir("rulec_dead.");
  ASSERT_NE(dir, "");
  const std::string src = dir + "/rules.json";
  std::ofstream(src) << R"({"rules_dump": {"rules": [{"id": 3102, "param_match": {"prefix": "/tmp/"}}]},
      "whitelists": {"rules_whitelist": {"version": 4, "entries": [{"script": "", "rules": [3102]}]}}})";
  const std::vector<std::vector<std::string>> commands = {
      {"check", src}, {"build", src, "--out", dir + "/out"}, {"install", src, "--root", dir + "/root"}, {"test", src}};
  for (const std::vector<std::string> &args : commands) {
    SCOPED_TRACE(args[0]);
    std::string cmd = TAVO_RULEC_PATH;
    for (const std::string &a : args) cmd += " '" + a + "'";
    cmd += " 2>'" + dir + "/err'";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    std::string err = tavo_test::read_file(dir + "/err");
    EXPECT_EQ(err.rfind(src + ": /rules_dump/rules/0: rule 3102 ", 0), 0u) << err;
    EXPECT_NE(err.find("\"pattern\": \"\""), std::string::npos) << err;
  }
  EXPECT_FALSE(fs::exists(dir + "/out"));
  EXPECT_FALSE(fs::exists(dir + "/root"));
  tavo_test::remove_tree(dir);
}

}  // namespace
