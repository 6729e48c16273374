// The walks and listings over a loaded pattern database: the example rule
// set compiled by the rule compiler, installed in the fixed directory and
// loaded by tavo_make_global_copy; and the walk over a damaged copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ruledb/paths.h"
#include "ruledb/pattern_db_records.h"
#include "tavo.h"
#include "tests/support/private_mounts.h"

namespace fs = std::filesystem;

namespace {

struct reported {
  std::string name;
  bool info_null;
  int hooked;
  int listed;
  const function_entry *entry;
};

std::vector<reported> g_calls;

void record(const char *name, const char *info, int hooked, int listed, const function_entry *entry) {
  g_calls.push_back({name != nullptr ? name : "(null)", info == nullptr, hooked, listed, entry});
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

// The example rule set's pattern database, built once per test program.
const std::string &example_database() {
  static const std::string bytes = [] {
    char tmpl[] = "/tmp/listings_db_test.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string cmd = std::string(RULEC_PATH) + " build " + TAVO_SOURCE_DIR +
                      "/examples/rules/rules.json --out " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    std::string db = slurp(dir + "/.rules.v2");
    fs::remove_all(dir);
    return db;
  }();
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
    {"eval", 'v', 1}};

class PatternDatabaseWalk : public ::testing::Test {
 protected:
  void install(const std::string &bytes) {
    ASSERT_FALSE(example_database().empty());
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

  // The stand-in root record is there, and zeroed.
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
  EXPECT_EQ(g_calls.back().name, "eval");
}

}  // namespace
