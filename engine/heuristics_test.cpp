/*
 * Table-driven tests of the mail heuristic, the parameter and script matchers, and the read-only
 * file access check. The functions under test take their input from process-wide state, so each
 * case first fills the parameter slots or sets the current script name, then makes the call and
 * compares the 0 or 1 it returns. Matchers and rules are built by hand on zeroed records, and
 * patterns are compiled with PCRE and stay owned by the test.
 */
#include "engine/heuristics.h"

#include <gtest/gtest.h>
#include <pcre.h>

#include <string>
#include <vector>

#include "context/param_slots.h"
#include "ruledb/records.h"

namespace {

// Frees the slots first, so a case with fewer values cannot see those of the case before it. An
// empty list leaves no parameter recorded.
void set_params(const std::vector<std::string> &values) {
  tavo_free_func_params_new();
  for (const auto &v : values) ASSERT_EQ(tavo_add_func_param_new(v.c_str(), v.size()), 0);
}

TEST(MailHeuristic, NamesAndPorts) {
  struct Case {
    const char *name;
    std::vector<std::string> params;
    int expected;
  } cases[] = {
      {"mail", {}, 1},
      {"Mail", {}, 0},
      {"mail2", {}, 0},
      {"", {}, 0},
      {"fsockopen", {"host.test", "587"}, 1},
      {"pfsockopen", {"host.test", "465"}, 1},
      {"fsockopen", {"host.test", "25abc"}, 1},
      {"fsockopen", {"host.test", "  +25"}, 1},
      {"fsockopen", {"host.test", "2525"}, 0},
      {"fsockopen", {"host.test", "-25"}, 0},
      {"fsockopen", {"host.test", "80"}, 0},
      {"fsockopen", {"host.test", ""}, 0},
      {"fsockopen", {"host.test:25"}, 0},
      {"FSOCKOPEN", {"host.test", "25"}, 0},
      {"stream_socket_client", {"host.test:465"}, 1},
      {"stream_socket_client", {"tcp://host.test:465"}, 0},
      {"stream_socket_client", {"host.test:25:80"}, 1},
      {"stream_socket_client", {"host.test"}, 0},
      {"stream_socket_client", {""}, 0},
      {"stream_socket_client", {}, 0},
      {"socket_connect", {"sock", "host.test", "587"}, 1},
      {"socket_connect", {"sock", "587"}, 0},
      {"socket_connect", {"sock", "host.test", "588"}, 0},
      {"exec", {"x", "25", "25"}, 0},
  };
  for (const auto &c : cases) {
    set_params(c.params);
    EXPECT_EQ(tavo_check_mail_heuristic(c.name), c.expected) << c.name << " " << c.params.size();
  }
  EXPECT_EQ(tavo_check_mail_heuristic(nullptr), 0);
}

TEST(MailHeuristic, StreamAddressIsReadWithinItsFirst255Bytes) {
  // The ":" lies beyond the copied 255 bytes: no port.
  set_params({std::string(255, 'h') + ":25"});
  EXPECT_EQ(tavo_check_mail_heuristic("stream_socket_client"), 0);
  // 251 bytes and ":25" make 254, so the colon and both digits fit in the 255 bytes copied.
  set_params({std::string(251, 'h') + ":25"});
  EXPECT_EQ(tavo_check_mail_heuristic("stream_socket_client"), 1);
}

// A compiled PCRE pattern owned by the test.
struct compiled {
  // pcre_compile returns null for a bad pattern, which the tests catch by asserting on code. Pass
  // this by reference: the destructor frees code, so a copy would free it twice.
  explicit compiled(const char *pattern) {
    const char *err = nullptr;
    int at = 0;
    code = pcre_compile(pattern, 0, &err, &at, nullptr);
  }
  ~compiled() { pcre_free(code); }
  pcre *code;
};

// Keeps the caller's pointer without copying the text, so the literal must outlive the matcher.
param_matcher literal_matcher(const char *literal) {
  param_matcher m{};
  m.type = tavo::kMatchLiteral;
  m.literal = literal;
  m.literal_len = static_cast<int32_t>(strlen(literal));
  return m;
}

// Borrows the compiled code, so c must outlive the matcher. The size has to be nonzero for the
// pattern to be used, as the cases with size 0 show.
param_matcher regex_matcher(const compiled &c) {
  param_matcher m{};
  m.type = tavo::kMatchRegex;
  m.regex.size = 1;
  m.regex.code = c.code;
  return m;
}

TEST(ParamMatcher, LiteralPrefixAndUnanchoredRegex) {
  compiled re("pass(wd)?$");
  ASSERT_NE(re.code, nullptr);
  param_matcher none{};
  param_matcher lit = literal_matcher("/etc/");
  param_matcher rx = regex_matcher(re);
  // Same code pointer but size 0: it must refuse "/etc/passwd", which rx accepts.
  param_matcher rx_absent = rx;
  rx_absent.regex.size = 0;

  set_params({"/etc/passwd", "/tmp/x"});
  // A zeroed matcher has type 0 and accepts even index 5, where nothing is recorded. The other
  // types give 0 for an index outside the two recorded values, be it 2 or -1.
  struct Case {
    const param_matcher *m;
    int index;
    int expected;
  } cases[] = {
      {&none, 0, 1}, {&none, 5, 1}, {&lit, 0, 1}, {&lit, 1, 0}, {&rx, 0, 1},
      {&rx, 1, 0},   {&rx_absent, 0, 0}, {&lit, 2, 0}, {&rx, 2, 0}, {&lit, -1, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(tavo_precheck_param_fop(c.m, c.index), c.expected) << c.m->type << "/" << c.index;

  // A value shorter than the literal does not match, even as a prefix text.
  set_params({"/etc"});
  EXPECT_EQ(tavo_precheck_param_fop(&lit, 0), 0);
  // Index 1 on a call with one parameter: 0 for types 1 and 2, 1 for type 0.
  EXPECT_EQ(tavo_precheck_param_fop(&lit, 1), 0);
  EXPECT_EQ(tavo_precheck_param_fop(&rx, 1), 0);
  EXPECT_EQ(tavo_precheck_param_fop(&none, 1), 1);
  // No parameters at all: a type-0 matcher still places no condition.
  set_params({});
  EXPECT_EQ(tavo_precheck_param_fop(&none, 0), 1);
}

TEST(ParamMatcher, RegexSeesTheRecordedLengthAndDamagedLiteralsRefuse) {
  compiled re("b$");
  param_matcher rx = regex_matcher(re);
  // A value with an inner NUL: the pattern runs over the recorded length.
  tavo_free_func_params_new();
  ASSERT_EQ(tavo_add_func_param_new("a\0b", 3), 0);
  EXPECT_EQ(tavo_precheck_param_fop(&rx, 0), 0);  // the slot holds "a", NULs after it

  set_params({"value"});
  param_matcher bad = literal_matcher("val");
  // With length 3 this literal would match "value", so the refusal comes from the negative length
  // alone.
  bad.literal_len = -3;
  EXPECT_EQ(tavo_precheck_param_fop(&bad, 0), 0);
  bad = literal_matcher("val");
  // The length stays 3 here, so only the null pointer can cause the refusal.
  bad.literal = nullptr;
  EXPECT_EQ(tavo_precheck_param_fop(&bad, 0), 0);
  // A valid literal of length 0 is a prefix of whatever value is recorded; the script matcher
  // below refuses an empty suffix instead.
  param_matcher empty = literal_matcher("");
  EXPECT_EQ(tavo_precheck_param_fop(&empty, 0), 1);
}

script_matcher suffix_matcher(const char *literal) {
  script_matcher m{};
  m.type = tavo::kMatchLiteral;
  m.literal = literal;
  m.literal_len = strlen(literal);
  return m;
}

TEST(ScriptMatcher, SuffixAndRegexOnTheCurrentScript) {
  compiled re("/admin/");
  ASSERT_NE(re.code, nullptr);
  // The record left zeroed, none, has script type 0 and so accepts any script name, even when no
  // script is set.
  rule_record none{}, php{}, rx{}, absent{}, long_suffix{};
  php.script_match = suffix_matcher(".php");
  // At 23 bytes this is longer than the 9 of "index.php", though it ends with that name; the
  // suffix test must refuse it rather than compare from before the start of the name.
  long_suffix.script_match = suffix_matcher("/var/www/site/index.php");
  rx.script_match.type = tavo::kMatchRegex;
  rx.script_match.regex.size = 1;
  rx.script_match.regex.code = re.code;
  absent.script_match = rx.script_match;
  absent.script_match.regex.size = 0;

  // A name equal to the suffix, ".php", matches, while the shorter "php" does not. Comparison is
  // case-sensitive, hence 0 for "index.PHP".
  struct Case {
    const char *script;  // null: no current script
    const rule_record *rule;
    int expected;
  } cases[] = {
      {"/var/www/index.php", &php, 1},
      {"/var/www/x.php(3) : eval()'d code", &php, 1},  // cut to the file name
      {"index.php", &php, 1},
      {".php", &php, 1},
      {"/var/www/index.phps", &php, 0},
      {"/var/www/index.PHP", &php, 0},
      {"php", &php, 0},
      {nullptr, &php, 0},
      {nullptr, &none, 1},
      {"/var/www/x.js", &none, 1},
      {"/var/www/admin/a.php", &rx, 1},
      {"/var/www/a.php", &rx, 0},
      {"/var/www/admin/a.php", &absent, 0},
      {"index.php", &long_suffix, 0},
  };
  for (const auto &c : cases) {
    tavo_set_cur_php_fname(c.script, nullptr, 1);
    EXPECT_EQ(tavo_precheck_script_ext(c.rule), c.expected) << (c.script ? c.script : "(none)");
  }
  // A suffix without bytes, or without a literal, refuses.
  tavo_set_cur_php_fname("/var/www/index.php", nullptr, 1);
  rule_record empty{};
  empty.script_match = suffix_matcher("");
  EXPECT_EQ(tavo_precheck_script_ext(&empty), 0);
  empty.script_match.literal = nullptr;
  // A length of 4 with a null literal: the pointer has to be checked too, not just the length.
  empty.script_match.literal_len = 4;
  EXPECT_EQ(tavo_precheck_script_ext(&empty), 0);
  // The script name is process-wide, so it is cleared for the tests that run after this one.
  tavo_set_cur_php_fname(nullptr, nullptr, 1);
}

TEST(OpenRead, ReadOnlyAccessOfFileRules) {
  // Rule ids 80000 and 119999 are the inclusive ends of the file rules, tested with the neighbour
  // on each side; a kind other than 4 gives 0 even for a file rule. Modes longer than two
  // characters are refused before their text is read, so "rb+" fails on its length and "r+" on its
  // second character.
  struct Case {
    const char *name;
    std::vector<std::string> params;
    int kind;
    uint32_t rule;
    int expected;
  } cases[] = {
      {"file_get_contents", {}, 4, 80000, 1},
      {"file_get_contents", {}, 4, 119999, 1},
      {"file_get_contents", {}, 4, 79999, 0},
      {"file_get_contents", {}, 4, 120000, 0},
      {"file_get_contents", {}, 2, 80000, 0},
      {"fopen", {"/f", "r"}, 4, 80000, 1},
      {"fopen", {"/f", "R"}, 4, 80000, 1},
      {"fopen", {"/f", "rb"}, 4, 80000, 1},
      {"fopen", {"/f", "rt"}, 4, 80000, 1},
      {"fopen", {"/f", "r+"}, 4, 80000, 0},
      {"fopen", {"/f", "rb+"}, 4, 80000, 0},
      {"fopen", {"/f", "w"}, 4, 80000, 0},
      {"fopen", {"/f", "a"}, 4, 80000, 0},
      {"fopen", {"/f", ""}, 4, 80000, 0},
      {"fopen", {"/f"}, 4, 80000, 0},
      {"fopen", {"/f", "r"}, 4, 79999, 0},
      {"fopen", {"/f", "r"}, 2, 80000, 0},
      {"Fopen", {"/f", "r"}, 4, 80000, 0},
      {"file", {"/f", "r"}, 4, 80000, 0},
  };
  for (const auto &c : cases) {
    set_params(c.params);
    EXPECT_EQ(tavo_check_open_read(c.name, nullptr, c.kind, c.rule), c.expected)
        << c.name << " " << (c.params.size() > 1 ? c.params[1] : "-") << " " << c.kind << " " << c.rule;
  }
  // Kind and rule id would pass here, so the null name alone decides the result.
  EXPECT_EQ(tavo_check_open_read(nullptr, nullptr, 4, 80000), 0);
}

}  // namespace
