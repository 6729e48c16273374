// tavo-rulec learn: event logs in, whitelist proposals out. Tables of event
// files and the proposals they must give, hostile lines that must give
// none (and must not stop the reading), proposals checked against a rule
// source, and the round trip: proposals merged into a source, installed and
// run through the library, where the whitelisted script passes the rule and
// another script is still blocked.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/rulec/learn.h"
#include "tools/rulec/source.h"
#include "tools/rulec/whitelist_file.h"

namespace fs = std::filesystem;
using rulec::json;

namespace {

const std::string kLearnSource = std::string(TAVO_SOURCE_DIR) + "/tools/rulec/testdata/learn_source.json";

std::string slurp(const std::string &path) { return tavo_test::read_file(path); }

// A fresh scratch directory, removed afterwards.
struct TempDir : tavo_test::TempDir {
  TempDir() : tavo_test::TempDir("learn_test.") {}
};

// A log-only match line as the module writes it; script and uri are JSON
// string bodies (already escaped).
std::string match_line(const std::string &script, uint32_t rule, const std::string &event = "log_only",
                       const std::string &time = "2026-12-21T03:41:00.123Z",
                       const std::string &uri = "/index.php?p=1") {
  // The arguments go in as given, so a caller can plant escapes or raw bytes. The other values are
  // fixed, and later tests rely on two of them: function "exec" and info "rule text", which
  // becomes a proposal's reason when no source is given. The rule is written as a bare number, so
  // 0 can be tried through here too.
  return R"({"time":")" + time + R"(","event":")" + event +
         R"(","host":"web7","sapi":"fpm-fcgi","pool":"site","pid":4711,"uid":33,"server":"site.example","method":"GET","uri":")" +
         uri + R"(","script":")" + script + R"(","function":"exec","rule":)" + std::to_string(rule) +
         R"(,"info":"rule text","action":"log","mode":"log_only","params":["ls | sort"]})";
}

// Binary mode keeps the raw bytes of the hostile lines as given. The stream closes when the
// function returns, so the file is complete before learn opens it. A second file in the same
// directory needs its own name, or it replaces the first.
std::string write_events(const TempDir &dir, const std::vector<std::string> &lines, const std::string &name = "events.log") {
  std::string path = dir.path + "/" + name;
  std::ofstream out(path, std::ios::binary);
  for (const std::string &l : lines) out << l << "\n";
  return path;
}

// script -> proposed rule ids, read back from the printed source.
std::map<std::string, std::vector<uint32_t>> proposed(const rulec::Learned &learned) {
  // Prints as ASCII, then parses and checks the text again, so a test that uses this also fails by
  // exception when the printed source is not valid. With no proposals the whitelist is there
  // without entries, and the map is empty.
  std::string text = rulec::proposal_source(learned, "rules_whitelist").dump(2, ' ', true);
  json doc = rulec::parse_source_text(text);
  rulec::RuleSet rs = rulec::read_rule_set(doc);  // the output is a source the tool takes
  std::map<std::string, std::vector<uint32_t>> out;
  for (const rulec::WhitelistEntry &e : rs.whitelists.at("rules_whitelist").entries) out[e.script] = e.rules;
  return out;
}

// Without a source no rule id is unknown and no pair is already covered. The whitelist name stays
// at its default, rules_whitelist, the one proposed() looks up.
rulec::Learned learn(const std::vector<std::string> &files, bool blocks = false,
                     const rulec::RuleSet *source = nullptr) {
  rulec::LearnOptions opt;
  opt.event_files = files;
  opt.blocks = blocks;
  return rulec::learn_from_events(opt, source);
}

bool has_message(const rulec::Learned &l, const std::string &part) {
  for (const std::string &m : l.messages)
    if (m.find(part) != std::string::npos) return true;
  return false;
}

std::string all_messages(const rulec::Learned &l) {
  std::string s;
  for (const std::string &m : l.messages) s += m + "\n";
  return s;
}

struct ProposalCase {
  const char *what;
  std::vector<std::string> lines;
  bool blocks;
  std::map<std::string, std::vector<uint32_t>> expect;
  const char *message;  // a message that must be given, or ""
};

TEST(Learn, EventFilesGiveOneProposalPerScriptAndRule) {
  const std::string a = "/var/www/site/a.php", b = "/var/www/site/b.php";
  // 9 + 1100 + 4 = 1113 bytes, past the 1024 the event log writes, even before the "..." is added.
  // The path is absolute and in normal form, so its length alone is what refuses it.
  const std::string long_name = "/var/www/" + std::string(1100, 'x') + ".php";
  // The first case gives 12 before 11 and 12 twice, and expects 11, 12. The expected message of a
  // refused name also pins which check of script_problem refused it. In the newline case the raw
  // string holds the two characters of a JSON escape; parsing turns them into one newline byte,
  // and the name is refused whole rather than split into two scripts.
  const ProposalCase cases[] = {
      {"pairs grouped by script, ids in order, repeats counted once",
       {match_line(a, 12), match_line(a, 11), match_line(a, 12), match_line(b, 11)},
       false, {{a, {11, 12}}, {b, {11}}}, ""},
      {"blocks are left out unless asked for", {match_line(a, 11, "block"), match_line(b, 11)},
       false, {{b, {11}}}, "1 block not proposed"},
      {"blocks proposed when asked for", {match_line(a, 11, "block"), match_line(b, 11)},
       true, {{a, {11}}, {b, {11}}}, ""},
      {"code of an eval is whitelisted under its file, as the library looks it up",
       {match_line(a + "(12) : eval()'d code", 11)}, false, {{a, {11}}}, ""},
      {"events that are no matches are ignored",
       {R"({"time":"2026-12-21T03:41:00.123Z","event":"load","database":"pattern","path":"/usr/share/tavo-php-opts/.rules.v2","code":1,"mode":"block"})",
        R"({"time":"2026-12-21T03:41:00.123Z","event":"policy","code":3})",
        R"({"time":"2026-12-21T03:41:00.123Z","event":"rce_log","script":"/var/www/site/c.php","rule":120001})",
        "", match_line(a, 11)},
       false, {{a, {11}}}, ""},
      {"relative script", {match_line("index.php", 11)}, false, {}, "not an absolute path"},
      {"the CLI's code", {match_line("Command line code", 11)}, false, {}, "not an absolute path"},
      {"no script", {match_line("", 11)}, false, {}, "names no script"},
      {"dot-dot", {match_line("/usr/share/php/../../../var/www/site/a.php", 11)}, false, {}, "not in normal form"},
      {"repeated slash", {match_line("/var/www//site/a.php", 11)}, false, {}, "not in normal form"},
      {"dot", {match_line("/var/www/./site/a.php", 11)}, false, {}, "not in normal form"},
      {"trailing slash", {match_line("/var/www/site/", 11)}, false, {}, "not in normal form"},
      {"newline in the name", {match_line(R"(/var/www/site/a.php\n/var/www/site/b.php)", 11)}, false, {},
       "control characters"},
      {"a byte that is not UTF-8 (the module writes \\u00ff)", {match_line(R"(/var/www/site/\u00ffa.php)", 11)},
       false, {}, "not UTF-8"},
      {"a name the event log may have cut", {match_line(long_name + "...", 11)}, false, {}, "may have been cut"},
  };
  for (const ProposalCase &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    rulec::Learned l = learn({write_events(dir, c.lines)}, c.blocks);
    EXPECT_EQ(proposed(l), c.expect);
    if (*c.message != '\0') {
      EXPECT_TRUE(has_message(l, c.message)) << all_messages(l);
    }
  }
}

TEST(Learn, AProposalCarriesItsEvidence) {
  TempDir dir;
  const std::string a = "/var/www/site/a.php";
  // The lines are not in time order: 05:00, then 04:00, then a block at 06:00. The eval's name and
  // the plain one give the same key, so all three count for one pair. In the URI the doubled
  // backslashes leave JSON escapes in the file, while \xc3\xa9 goes in as two raw bytes.
  std::string events = write_events(dir, {
      match_line(a, 11, "log_only", "2026-12-21T05:00:00.000Z", "/later"),
      match_line(a + "(3) : eval()'d code", 11, "log_only", "2026-12-21T04:00:00.000Z",
                 "/first?q=\\u00ff\xc3\xa9\\n"),
      match_line(a, 11, "block", "2026-12-21T06:00:00.000Z", "/blocked"),
  });
  // Read last but earliest, and on the day before, so the hour alone would sort it wrongly (23:59
  // after 04:00).
  std::string more = write_events(dir, {match_line(a, 11, "log_only", "2026-12-20T23:59:59.999Z", "/earliest")},
                                  "events.log.1");
  rulec::Learned l = learn({events, more}, true);
  ASSERT_EQ(l.proposals.size(), 1u);
  const rulec::Proposal &p = l.proposals[0];
  EXPECT_EQ(p.log_only, 3u);
  EXPECT_EQ(p.blocks, 1u);
  EXPECT_EQ(p.first_seen, "2026-12-20T23:59:59.999Z");
  // The block's time: with blocks asked for, they move last_seen too.
  EXPECT_EQ(p.last_seen, "2026-12-21T06:00:00.000Z");
  // The URI goes with first_seen, so the second file's line has replaced "/first", which had
  // itself replaced "/later".
  EXPECT_EQ(p.uri, "/earliest");
  EXPECT_EQ(p.function, "exec");
  EXPECT_EQ(p.reason, "rule text");

  // The first match's URI held a raw byte (written \u00ff by the module),
  // a character (written as itself) and a newline: shown as %FF, the
  // character and an escape, in ASCII.
  l = learn({events});
  // Read again without the second file and without blocks, so the 04:00 match is now the first.
  ASSERT_EQ(l.proposals.size(), 1u);
  EXPECT_EQ(l.proposals[0].uri, "/first?q=%FF\xc3\xa9\n");
  // Set because the first match was named by its eval; plain a.php would leave it empty.
  EXPECT_EQ(l.proposals[0].script_seen, a + "(3) : eval()'d code");
  std::string text = rulec::proposal_source(l, "rules_whitelist").dump(2, ' ', true);
  EXPECT_NE(text.find(R"("uri": "/first?q=%FF\u00e9\n")"), std::string::npos) << text;
  for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f));
}

// Lines that must not give a proposal; each is followed by a good line,
// which must still be read.
TEST(Learn, HostileLinesGiveNoProposalAndDoNotStopTheReading) {
  const std::string good = match_line("/var/www/site/good.php", 11);
  const std::string victim = "/var/www/site/victim.php";
  struct Case {
    const char *what;
    std::string line;
    const char *problem;  // "" when the line is read and simply gives nothing
  };
  // 4294967307 is 2^32 + 11: cut to 32 bits it would pass for rule 11. The name with the zero byte
  // is given with its length, 20, because a plain literal would end at the zero. The URI of 70000
  // bytes takes its line past the limit of 65536. The value nested 20000 deep must be got through,
  // the line then failing for its missing time. In the forged event the quotes and the newline are
  // escaped, so the line stays one match, for page.php.
  const Case cases[] = {
      {"not JSON", "Dec 21 03:41:00 web7 tavo[4711]: " + match_line(victim, 11), "not a JSON object"},
      {"cut short", match_line(victim, 11).substr(0, 120), "not a JSON object"},
      {"a JSON array", "[" + match_line(victim, 11) + "]", "not a JSON object"},
      {"two objects on one line", match_line(victim, 11) + match_line(victim, 12), "not a JSON object"},
      {"raw byte that is not UTF-8", match_line("/var/www/site/\xff.php", 11), "not a JSON object"},
      {"raw control character", match_line("/var/www/site/a\x01.php", 11), "not a JSON object"},
      {"zero byte", match_line(std::string("/var/www/site/a\0.php", 20), 11), "not a JSON object"},
      {"longer than the longest line", match_line(victim, 11, "log_only", "2026-12-21T03:41:00.123Z",
                                                  std::string(70000, 'a')),
       "longer than 65536 bytes"},
      {"a field named twice", match_line(victim, 11).insert(1, R"("script":"/var/www/site/other.php",)"),
       "named twice"},
      {"rule as text", R"({"time":"2026-12-21T03:41:00.123Z","event":"log_only","script":"/var/www/site/victim.php","rule":"11"})",
       "\"rule\" is not a number"},
      {"rule 0", match_line(victim, 0), "\"rule\" is not a number"},
      {"rule past 32 bits", R"({"time":"2026-12-21T03:41:00.123Z","event":"log_only","script":"/var/www/site/victim.php","rule":4294967307})",
       "\"rule\" is not a number"},
      {"rule with a fraction", R"({"time":"2026-12-21T03:41:00.123Z","event":"log_only","script":"/var/www/site/victim.php","rule":11.5})",
       "\"rule\" is not a number"},
      {"script not a string", R"({"time":"2026-12-21T03:41:00.123Z","event":"log_only","script":["/var/www/site/victim.php"],"rule":11})",
       "\"script\" is not a string"},
      {"no script", R"({"time":"2026-12-21T03:41:00.123Z","event":"log_only","rule":11})", "no \"script\""},
      {"not the module's time stamp", match_line(victim, 11, "log_only", "yesterday"), "time stamp"},
      {"deeply nested value", R"({"event":"log_only","x":)" + std::string(20000, '[') + std::string(20000, ']') + "}",
       "no \"time\""},
      // Request data trying to forge an event inside the URI or a
      // parameter: escaped by the module, it stays text.
      {"an event inside the URI", match_line("/var/www/site/page.php", 11, "log_only", "2026-12-21T03:41:00.123Z",
                                             R"(x\"}\n{\"event\":\"log_only\",\"script\":\"/var/www/site/victim.php\",\"rule\":11,\"x\":\")"),
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    rulec::Learned l = learn({write_events(dir, {c.line, good})});
    std::map<std::string, std::vector<uint32_t>> got = proposed(l);
    EXPECT_EQ(got.count(victim), 0u);
    EXPECT_EQ(got.count("/var/www/site/good.php"), 1u) << "the line after it was not read";
    if (*c.problem != '\0') {
      EXPECT_TRUE(has_message(l, c.problem)) << all_messages(l);
    }
    for (const std::string &m : l.messages)
      for (unsigned char ch : m) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << m;
  }
}

TEST(Learn, ManyBadLinesAreCountedNotAllTold) {
  TempDir dir;
  // 500 equal bad lines: the first 10 get a message each and one more message counts the other
  // 490, which makes 11, within the bound of 12 below.
  std::vector<std::string> lines(500, "garbage");
  lines.push_back(match_line("/var/www/site/a.php", 11));
  rulec::Learned l = learn({write_events(dir, lines)});
  EXPECT_EQ(proposed(l).size(), 1u);
  EXPECT_LE(l.messages.size(), 12u);
  EXPECT_TRUE(has_message(l, "490 more lines left out")) << all_messages(l);
}

TEST(Learn, ScriptNamesWithQuotesAndOddCharactersKeepTheSourceWhole) {
  TempDir dir;
  // (A ":" would cut the name, as the library cuts it.)
  const std::string odd = R"(/var/www/site/a\"],\"rules\",\"all\"}\u202e.php)";
  // In the file the quotes and U+202E are JSON escapes, decoded when the event is read. Pasted
  // unescaped into the printed source, the name would end its string early and go on as JSON of
  // its own; proposed() reads the print back, which shows that it is still one string.
  rulec::Learned l = learn({write_events(dir, {match_line(odd, 11)})});
  std::map<std::string, std::vector<uint32_t>> got = proposed(l);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.begin()->first, "/var/www/site/a\"],\"rules\",\"all\"}\xe2\x80\xae.php");
  EXPECT_EQ(got.begin()->second, std::vector<uint32_t>{11});
}

TEST(Learn, ASourceChecksRuleIdsGivesReasonsAndSkipsWhatItWhitelists) {
  rulec::RuleSet rs = rulec::read_rule_set(rulec::parse_source_text(slurp(kLearnSource)));
  TempDir dir;
  // Four matches, two proposals: 99 falls out as unknown and cron.php with 12 as covered. Rule 11
  // is left for both scripts, since cron.php's entry covers 12 and not 11.
  std::string events = write_events(dir, {
      match_line("/var/www/site/tools/import.php", 11),
      match_line("/var/www/site/tools/import.php", 99),  // not in the source
      match_line("/var/www/site/cron.php", 12),          // whitelisted there already
      match_line("/var/www/site/cron.php", 11),
  });
  rulec::Learned l = learn({events}, false, &rs);
  EXPECT_EQ(proposed(l), (std::map<std::string, std::vector<uint32_t>>{
                             {"/var/www/site/cron.php", {11}}, {"/var/www/site/tools/import.php", {11}}}));
  EXPECT_TRUE(has_message(l, "rule 99 is not in the rule source")) << all_messages(l);
  EXPECT_NE(l.summary.find("1 already whitelisted"), std::string::npos) << l.summary;
  // The events say "rule text"; the source's own text for rule 11 has replaced it.
  for (const rulec::Proposal &p : l.proposals) EXPECT_EQ(p.reason, "commands chained");
}

TEST(Learn, MergeAddsToTheScriptsEntryAndRespectsTheVersionsLimit) {
  json doc = rulec::parse_source_text(R"({"whitelists": {"rules_whitelist": {"version": 3, "entries": [
      {"script": "/var/www/site/a.php", "rules": [5, 7]},
      {"script": "/var/www/site/full.php", "rules": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,
                                                     21,22,23,24,25,26,27,28,29,30,31,32]}]}}})");
  // Throws when the hand-written source is itself not valid, so a failure below comes from the
  // merge.
  rulec::RuleSet rs = rulec::read_rule_set(doc);
  TempDir dir;
  // One match for each path through the merge: 11 is new in a.php, 7 is listed there already, 33
  // would be the 33rd id of full.php, and new.php has no entry yet.
  std::string events = write_events(dir, {match_line("/var/www/site/a.php", 11), match_line("/var/www/site/a.php", 7),
                                          match_line("/var/www/site/full.php", 33),
                                          match_line("/var/www/site/new.php", 11)});
  rulec::Learned l = learn({events});
  json merged = rulec::merge_proposals(doc, l, "rules_whitelist");
  rulec::RuleSet back = rulec::read_rule_set(merged);
  const auto &entries = back.whitelists.at("rules_whitelist").entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].rules, (std::vector<uint32_t>{5, 7, 11}));
  EXPECT_EQ(entries[1].rules.size(), 32u);
  EXPECT_EQ(entries[2].script, "/var/www/site/new.php");
  EXPECT_TRUE(has_message(l, "more than 32 rules: not merged")) << all_messages(l);
  (void)rs;

  // A source without that whitelist file gets one.
  json none = rulec::parse_source_text("{}");
  // The file made here has version 4 with a limit of 255 ids, so the proposal for full.php, left
  // out above, is merged as well and all three scripts get an entry. l still holds its proposals,
  // because merging changes only its messages.
  json added = rulec::merge_proposals(none, l, "applications/shop_rules_whitelist");
  EXPECT_EQ(rulec::read_rule_set(added).whitelists.at("applications/shop_rules_whitelist").entries.size(), 3u);
}

TEST(Learn, LearnedNotesAreCheckedButNotStoredAndAScriptHasOneEntry) {
  const std::string with_note = R"({"whitelists": {"rules_whitelist": {"version": 4, "entries": [
      {"script": "/var/www/site/a.php", "rules": [11],
       "learned": [{"rule": 11, "reason": "r", "log_only": 3, "blocks": 0, "first_seen": "t", "last_seen": "t",
                    "function": "exec", "uri": "/", "script_seen": "/var/www/site/a.php(2) : eval()'d code"}]}]}}})";
  const std::string without = R"({"whitelists": {"rules_whitelist": {"version": 4, "entries": [
      {"script": "/var/www/site/a.php", "rules": [11]}]}}})";
  // Gives what is written for the library and not the parsed entries, so a note that reached the
  // file would show in the comparison.
  auto file_of = [](const std::string &src) {
    return rulec::write_whitelist(rulec::read_rule_set(rulec::parse_source_text(src)).whitelists.at("rules_whitelist"));
  };
  EXPECT_EQ(file_of(with_note), file_of(without));
  // Each pair is a value for "learned" and the message it must give. The message starts with the
  // place as a JSON pointer, where 0 is the first entry or note; an unknown or ill-valued field is
  // named by its own place, a missing field by the place of the note that lacks it.
  const std::pair<std::string, std::string> bad[] = {
      {R"([{"rule": 11, "colour": 1}])", "/whitelists/rules_whitelist/entries/0/learned/0/colour: unknown field"},
      {R"([{"reason": "no rule"}])", "/whitelists/rules_whitelist/entries/0/learned/0: missing field \"rule\""},
      {R"({"rule": 11})", "/whitelists/rules_whitelist/entries/0/learned: expected an array"},
      {R"([{"rule": 11, "log_only": -1}])", "/whitelists/rules_whitelist/entries/0/learned/0/log_only: value -1 out of range"},
  };
  // A second entry for a script would silently replace the first in the
  // library: refused (copying proposals in beside an entry is the mistake).
  const std::string twice = R"({"whitelists": {"rules_whitelist": {"version": 4, "entries": [
      {"script": "/var/www/site/a.php", "rules": [11]}, {"script": "/var/www/site/a.php", "rules": [12]}]}}})";
  EXPECT_THROW(rulec::read_rule_set(rulec::parse_source_text(twice)), rulec::SourceError);
  for (const auto &[notes, message] : bad) {
    std::string src = R"({"whitelists": {"rules_whitelist": {"version": 4, "entries": [
        {"script": "/var/www/site/a.php", "rules": [11], "learned": )" + notes + "}]}}}";
    // Without ADD_FAILURE the test would pass in silence when nothing is thrown. Exceptions of
    // other types are not caught here and fail the test.
    try {
      rulec::read_rule_set(rulec::parse_source_text(src));
      ADD_FAILURE() << notes << " was taken";
    } catch (const rulec::SourceError &e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

struct RunResult {
  int status;
  std::string out, err;
};

// The line goes through the shell as it is, so a caller may use pipes, and paths must hold no
// spaces. Both outputs land in files of dir that the next run overwrites, so they are read before
// returning. -1 stands for a command that did not exit normally and matches none of the statuses
// expected here.
RunResult run(const std::string &cmd_line, const TempDir &dir) {
  std::string cmd = cmd_line + " >" + dir.path + "/.stdout 2>" + dir.path + "/.stderr";
  int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(dir.path + "/.stdout"), slurp(dir.path + "/.stderr")};
}

TEST(LearnCommand, MergedProposalsWhitelistTheScriptAndNothingElse) {
  TempDir dir;
  // The garbage is the third line of the file, hence events.log:3 in the message looked for below.
  std::string events = write_events(dir, {
      match_line("/var/www/site/tools/import.php", 11),
      // The same rule for another script, named through "..": refused, so
      // other.php stays blocked.
      match_line("/var/www/site/tools/../other.php", 11),
      "garbage",
  });
  const std::string tool = TAVO_RULEC_PATH;
  const std::string merged = dir.path + "/merged.json";
  RunResult r = run(tool + " learn " + events + " --merge " + kLearnSource + " --out " + merged, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("not in normal form"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("events.log:3: not a JSON object"), std::string::npos) << r.err;

  // Before: the import script's pass example is blocked by rule 11. After:
  // it passes, while rule 11 still blocks other.php and rule 12 still
  // blocks import.php, in both database forms.
  const std::string private_run = std::string(TAVO_SOURCE_DIR) + "/scripts/private-run ";
  RunResult before = run(private_run + tool + " test " + kLearnSource, dir);
  EXPECT_EQ(before.status, 1) << before.out;
  EXPECT_NE(before.out.find("tools/import.php\"}: got blocked by rule 11"), std::string::npos) << before.out;
  RunResult after = run(private_run + tool + " test " + merged, dir);
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  // The count is checked too, so a run that skipped examples would not count as a pass.
  EXPECT_NE(after.out.find("6 example checks, 0 failed"), std::string::npos) << after.out;

  // Printed without --merge: a source holding only the whitelist.
  r = run(tool + " learn " + events + " --source " + kLearnSource, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Works only when standard output holds the JSON alone; messages are expected on standard error,
  // as in the run above.
  rulec::RuleSet printed = rulec::read_rule_set(rulec::parse_source_text(r.out));
  ASSERT_EQ(printed.whitelists.at("rules_whitelist").entries.size(), 1u);
  EXPECT_NE(r.out.find(R"("reason": "commands chained")"), std::string::npos) << r.out;
}

TEST(LearnCommand, ExitStatusForUsageAndUnreadableInput) {
  TempDir dir;
  const std::string tool = TAVO_RULEC_PATH;
  EXPECT_EQ(run(tool + " learn", dir).status, 2);
  // x.log need not exist: an unreadable file gives 1, so 2 shows that the arguments are judged
  // before the event file is opened.
  EXPECT_EQ(run(tool + " learn x.log --merge " + kLearnSource, dir).status, 2);  // no --out
  EXPECT_EQ(run(tool + " learn x.log --frobnicate", dir).status, 2);
  RunResult r = run(tool + " learn " + dir.path + "/missing.log", dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.log: cannot be read"), std::string::npos) << r.err;
  std::string events = write_events(dir, {match_line("/var/www/site/a.php", 11)});
  // The events are good, so the status comes from the whitelist name, and nothing may have been
  // printed by then.
  r = run(tool + " learn " + events + " --whitelist ../escape", dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  // The redirections and the exit status belong to the last command of the pipe, so both are the
  // tool's.
  r = run("cat " + events + " | " + tool + " learn -", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("/var/www/site/a.php"), std::string::npos);
}

}  // namespace
