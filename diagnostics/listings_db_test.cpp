// The walks and listings over loaded databases: the example rule set
// compiled by the rule compiler, installed in the fixed directory and loaded
// by tavo_make_global_copy, as a pattern database (also damaged) and as a
// rules dump (dump file and prepared form).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ruledb/global_copy.h"
#include "ruledb/paths.h"
#include "ruledb/pattern_db_records.h"
#include "tavo.h"
#include "tests/support/private_mounts.h"

namespace fs = std::filesystem;

namespace {

struct reported {
  std::string name;
  std::string info;  // the 3 bytes, or "(null)"
  bool info_null;
  int hooked;
  int listed;
  const function_entry *entry;
};

std::vector<reported> g_calls;

void record(const char *name, const unsigned char *info, int hooked, int listed, const function_entry *entry) {
  g_calls.push_back({name != nullptr ? name : "(null)", info != nullptr ? std::string(reinterpret_cast<const char *>(info), 3) : "(null)",
                     info == nullptr, hooked, listed, entry});
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The example rule set compiled by the rule compiler once per test program
// into a staging directory, removed at exit.
struct staged_rules {
  std::string dir;
  staged_rules() {
    char tmpl[] = "/tmp/listings_db_test.XXXXXX";
    dir = mkdtemp(tmpl);
    std::string cmd = std::string(TAVO_RULEC_PATH) + " build " + TAVO_SOURCE_DIR +
                      "/examples/rules/rules.json --out " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  ~staged_rules() { fs::remove_all(dir); }
};

const std::string &staging_dir() {
  static const staged_rules staged;
  return staged.dir;
}

// The example set's pattern database.
const std::string &example_database() {
  static const std::string bytes = slurp(staging_dir() + "/.rules.v2");
  return bytes;
}

// The functions of the example set, in source order, with their listed flag.
struct expected_function {
  const char *name;
  char letter;
  int listed;
};
constexpr expected_function kExampleFunctions[] = {
    {"exec", 'e', 1},       {"system", 's', 1},     {"shell_exec", 'h', 1},
    {"passthru", 'p', 1},   {"popen", 'o', 0},      {"proc_open", 'q', 0},
    {"fopen", 'f', 0},      {"file_put_contents", 'w', 0},
    {"move_uploaded_file", 'u', 0},                 {"include", 'i', 0},
    {"require", 'r', 0},    {"mail", 'm', 0},       {"fsockopen", 'k', 0},
    {"eval", 'v', 1},       {"pcntl_exec", 'x', 0}, {"putenv", 'n', 0},
    {"error_log", 'l', 0},  {"mb_send_mail", 'b', 0}, {"copy", 'c', 0},
    {"rename", 'a', 0},     {"link", 'j', 0},       {"symlink", 'y', 0},
    {"tempnam", 't', 0},    {"gzopen", 'g', 0},     {"FFI::cdef", 'd', 0},
    {"FFI::load", 'z', 0},  {"SplFileObject::__construct", '0', 0}};

class PatternDatabaseWalk : public ::testing::Test {
 protected:
  void install(const std::string &bytes) {
    ASSERT_FALSE(bytes.empty());
    spit(tavo::kPlainPatternDb, bytes);
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    ASSERT_EQ(tavo_get_database_version(), 1);
  }
  void TearDown() override {
    tavo_free_global_copy();
    unlink(tavo::kPlainPatternDb);
    g_calls.clear();
  }
};

TEST_F(PatternDatabaseWalk, ReportsFopenFirstThenEveryEntryInOrder) {
  install(example_database());
  EXPECT_EQ(tavo_func_foreach(record), 1);

  constexpr size_t n = sizeof kExampleFunctions / sizeof kExampleFunctions[0];
  ASSERT_EQ(g_calls.size(), n + 1);
  EXPECT_EQ(g_calls[0].name, "fopen");
  EXPECT_EQ(g_calls[0].entry, g_calls[1 + 6].entry);  // the same entry, reported twice
  for (size_t i = 0; i < n; ++i) {
    const reported &r = g_calls[i + 1];
    SCOPED_TRACE(kExampleFunctions[i].name);
    EXPECT_EQ(r.name, kExampleFunctions[i].name);
    EXPECT_TRUE(r.info_null);
    EXPECT_EQ(r.hooked, 1);
    EXPECT_EQ(r.listed, kExampleFunctions[i].listed);
    ASSERT_NE(r.entry, nullptr);
    unsigned char info[3];
    tavo_pd_database_make_info(r.entry, info);
    EXPECT_EQ(info[0], static_cast<unsigned char>(kExampleFunctions[i].letter));
  }

  // The direct walk gives the same; the dictionary listings have nothing.
  std::vector<reported> first = g_calls;
  g_calls.clear();
  EXPECT_EQ(tavo_pd_database_func_foreach(record), 1);
  EXPECT_EQ(g_calls.size(), first.size());

  testing::internal::CaptureStdout();
  tavo_print_func_dict();
  tavo_print_func_dict_letter();
  tavo_print_groups_dict();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // The stand-in global_data is there, and zeroed.
  const unsigned char *root = reinterpret_cast<const unsigned char *>(tavo_get_global_data());
  ASSERT_NE(root, nullptr);
  std::vector<unsigned char> zero(2392, 0);
  EXPECT_EQ(memcmp(root, zero.data(), zero.size()), 0);
}

TEST_F(PatternDatabaseWalk, AfterReleaseNothingIsWalked) {
  install(example_database());
  tavo_free_global_copy();
  EXPECT_EQ(tavo_get_global_data(), nullptr);
  EXPECT_EQ(tavo_func_foreach(record), 0);
  EXPECT_EQ(tavo_pd_database_func_foreach(record), 0);
  EXPECT_TRUE(g_calls.empty());
}

// Entries of the function list that point outside the mapping, at a
// misaligned offset, or name a string outside it: the walk skips what it
// cannot read, reports a null name, and still ends at the list's end.
TEST_F(PatternDatabaseWalk, DamagedFunctionListStaysInsideTheMapping) {
  std::string bytes = example_database();
  auto get64 = [&](size_t at) {
    uint64_t v;
    memcpy(&v, &bytes[at], 8);
    return v;
  };
  auto put64 = [&](size_t at, uint64_t v) { memcpy(&bytes[at], &v, 8); };
  const size_t list = sizeof(pattern_db_header);
  put64(list + 8 * 0, bytes.size() + 4096);  // exec: beyond the end
  put64(list + 8 * 1, get64(list + 8 * 1) + 1);  // system: misaligned
  put64(get64(list + 8 * 2), ~0ull - 8);  // shell_exec: name far outside
  put64(get64(list + 8 * 3), 0);  // passthru: no name
  install(bytes);

  EXPECT_EQ(tavo_pd_database_func_foreach(record), 1);
  constexpr size_t n = sizeof kExampleFunctions / sizeof kExampleFunctions[0];
  ASSERT_EQ(g_calls.size(), 1 + n - 2);
  EXPECT_EQ(g_calls[1].name, "(null)");
  EXPECT_EQ(g_calls[2].name, "(null)");
  EXPECT_EQ(g_calls[3].name, "popen");
  EXPECT_EQ(g_calls.back().name, "SplFileObject::__construct");
}

// The same rule set as a rules dump restored from the dump file (under the
// lock file) and as its prepared form mapped in place.
class RulesDumpWalk : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string dir = staging_dir();
    spit(tavo::kLockFile, "");
    spit(tavo::kPlainRulesDump, slurp(dir + "/.rules"));
    if (GetParam()) {
      spit(tavo::kPlainPreparedDump, slurp(dir + "/.rulesdump"));
    }
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    ASSERT_EQ(tavo_get_database_version(), 0);
    // The prepared form is mapped (its own release function), the dump
    // file restored onto the heap.
    ASSERT_EQ(tavo::g_copy.release != free, GetParam());
  }
  void TearDown() override {
    tavo_free_global_copy();
    unlink(tavo::kPlainRulesDump);
    unlink(tavo::kPlainPreparedDump);
    unlink(tavo::kLockFile);
    g_calls.clear();
  }
};

// Hooked functions of the example dump: name, letter, check flags digit.
constexpr const char *kDumpFunctions[][2] = {
    {"exec", "ed6"}, {"system", "sd6"}, {"shell_exec", "hd6"}, {"passthru", "pd6"},
    {"popen", "od6"}, {"proc_open", "qd6"}, {"fopen", "fd0"}, {"file_put_contents", "wd0"},
    {"move_uploaded_file", "ud0"}, {"include", "id0"}, {"require", "rd0"}, {"mail", "md2"},
    {"fsockopen", "kd2"}, {"eval", "vd4"}, {"pcntl_exec", "xd0"}, {"putenv", "nd0"},
    {"error_log", "ld0"}, {"copy", "cd0"}, {"rename", "ad0"}, {"link", "jd0"}, {"symlink", "yd0"},
    {"tempnam", "td0"}, {"gzopen", "gd0"}, {"FFI::cdef", "dd0"}, {"FFI::load", "zd0"},
    {"SplFileObject::__construct", "0d0"}, {"mb_send_mail", "bd2"}};

TEST_P(RulesDumpWalk, ReportsHookedFunctionsThenTheOtherNames) {
  EXPECT_EQ(tavo_func_foreach(record), 0);
  constexpr size_t hooked = sizeof kDumpFunctions / sizeof kDumpFunctions[0];
  ASSERT_EQ(g_calls.size(), hooked + 4);
  std::set<std::string> seen;
  for (size_t i = 0; i < hooked; ++i) {
    const reported &r = g_calls[i];
    EXPECT_EQ(r.hooked, 1) << r.name;
    EXPECT_EQ(r.listed, 0) << r.name;
    EXPECT_EQ(r.entry, nullptr) << r.name;
    seen.insert(r.name + "=" + r.info);
  }
  std::set<std::string> expected;
  for (const auto &f : kDumpFunctions) expected.insert(std::string(f[0]) + "=" + f[1]);
  EXPECT_EQ(seen, expected);
  std::set<std::string> others;
  for (size_t i = hooked; i < g_calls.size(); ++i) {
    EXPECT_TRUE(g_calls[i].info_null);
    EXPECT_EQ(g_calls[i].hooked, 0);
    EXPECT_EQ(g_calls[i].listed, 1);
    others.insert(g_calls[i].name);
  }
  EXPECT_EQ(others, (std::set<std::string>{"assert", "create_function", "preg_replace", "unserialize"}));

  g_calls.clear();
  EXPECT_EQ(tavo_pd_database_func_foreach(record), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_P(RulesDumpWalk, ListingsOfTheDump) {
  testing::internal::CaptureStdout();
  tavo_print_groups_dict();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\tshell\n3\tinclude\n5\teval\n6\tsystem\n7\trequest\n");

  // Every letter is used once and every letter_dict name is hooked: both
  // function listings give one line per hooked function.
  std::set<std::string> expected;
  for (const auto &f : kDumpFunctions) expected.insert(std::string(1, f[1][0]) + "\t" + f[0]);
  for (void (*listing)(void) : {tavo_print_func_dict, tavo_print_func_dict_letter}) {
    testing::internal::CaptureStdout();
    listing();
    std::string out = testing::internal::GetCapturedStdout();
    std::set<std::string> lines;
    std::stringstream in(out);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(expected.size()));
  }

  const unsigned char *root = reinterpret_cast<const unsigned char *>(tavo_get_global_data());
  ASSERT_NE(root, nullptr);
  int64_t signature;
  memcpy(&signature, root + 2360, sizeof signature);
  EXPECT_EQ(signature, 20261220001);
}

INSTANTIATE_TEST_SUITE_P(Forms, RulesDumpWalk, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Prepared" : "DumpFile"; });

}  // namespace
