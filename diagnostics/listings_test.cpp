// Listings and the rules-dump walk over a global_data built on the heap and
// installed as the global copy, the way the loader installs a rules dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ruledb/global_copy.h"
#include "ruledb/records.h"
#include "tavo.h"

namespace {

using tavo::g_copy;

struct reported {
  std::string name;  // "(null)" for a null name
  std::string info;  // the 3 bytes, or "" for null
  int hooked;
  int listed;
  bool has_entry;
  bool operator<(const reported &o) const {
    return std::tie(name, info, hooked, listed, has_entry) <
           std::tie(o.name, o.info, o.hooked, o.listed, o.has_entry);
  }
  bool operator==(const reported &o) const { return !(*this < o) && !(o < *this); }
};

std::vector<reported> g_calls;

void record(const char *name, const unsigned char *info, int hooked, int listed, const function_entry *entry) {
  g_calls.push_back({name != nullptr ? name : "(null)", info != nullptr ? std::string(reinterpret_cast<const char *>(info), 3) : "",
                     hooked, listed, entry != nullptr});
}

std::set<std::string> lines_of(const std::string &out) {
  std::set<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.insert(out.substr(start, nl - start));
  EXPECT_EQ(start, out.size()) << "output ends without a newline";
  return lines;
}

// A global_data on the heap with heap maps, installed in the global copy
// for the test's duration (views as the loader sets them).
class DumpListings : public ::testing::Test {
 protected:
  global_data *root = nullptr;
  std::vector<rule_group *> groups;

  void SetUp() override {
    root = static_cast<global_data *>(calloc(1, sizeof(global_data)));
    g_copy.loaded = root;
    g_copy.function_dict = &root->function_dict;
    g_copy.function_names = &root->function_names;
  }
  void TearDown() override {
    map_deinit_(map_of(&root->function_dict));
    map_deinit_(map_of(&root->letter_dict));
    map_deinit_(map_of(&root->function_names));
    for (rule_group *g : groups) free(g);
    free(root);
    g_copy.loaded = nullptr;
    g_copy.function_dict = g_copy.function_names = nullptr;
    g_calls.clear();
  }
  void hook(const char *name, const char *info) {
    ASSERT_EQ(map_set_(map_of(&root->function_dict), name, info, 3), 0);
  }
  void letter(const char *key, const char *name) {
    ASSERT_EQ(map_set_(map_of(&root->letter_dict), key, name, static_cast<int>(strlen(name) + 1)), 0);
  }
  void listed(const char *name) {
    int one = 1;
    ASSERT_EQ(map_set_(map_of(&root->function_names), name, &one, sizeof one), 0);
  }
  // Appends a group to the end of the list.
  void group(uint32_t id, const char *name, uint32_t global) {
    auto *g = static_cast<rule_group *>(calloc(1, sizeof(rule_group)));
    g->id = id;
    g->name = name;
    g->global = global;
    if (!groups.empty()) groups.back()->next = g;
    else root->groups = g;
    groups.push_back(g);
  }
};

TEST_F(DumpListings, SharedLetterPrintsOneLineFromTheLetterDictionary) {
  hook("exec", "e0@");
  hook("system", "e0@");
  letter("e", "exec");

  testing::internal::CaptureStdout();
  tavo_print_func_dict();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "e\texec\n");
  // The one lookup ("e") left its result in the stored map's ref field.
  ASSERT_NE(root->letter_dict.ref, nullptr);
  EXPECT_STREQ(static_cast<const char *>(root->letter_dict.ref), "exec");

  // One line per hooked function; the letter_dict entry names a hooked
  // function and is not repeated.
  testing::internal::CaptureStdout();
  tavo_print_func_dict_letter();
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
            (std::set<std::string>{"e\texec", "e\tsystem"}));
}

TEST_F(DumpListings, UnhookedLetterEntryAndLettersWithoutAnEntry) {
  hook("mail", "m0@");
  hook("fopen", "f00");
  letter("x", "proc_nice");  // not hooked
  letter("m", "mail");

  testing::internal::CaptureStdout();
  tavo_print_func_dict_letter();
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
            (std::set<std::string>{"m\tmail", "f\tfopen", "x\tproc_nice"}));

  // fopen's letter has no letter_dict entry: its own name is printed.
  testing::internal::CaptureStdout();
  tavo_print_func_dict();
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStdout()),
            (std::set<std::string>{"m\tmail", "f\tfopen"}));
}

TEST_F(DumpListings, OnlyGlobalGroupsAreListedInOrderWithSignedIds) {
  group(7, "local", 0);
  group(3, "common", 1);
  group(0xFFFFFFFFu, "negative", 5);
  group(9, nullptr, 1);

  testing::internal::CaptureStdout();
  tavo_print_groups_dict();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "3\tcommon\n-1\tnegative\n9\t\n");
}

TEST_F(DumpListings, WalkReportsEachNameOnceWithBothFlags) {
  hook("exec", "e0@");
  hook("mail", "m1P");
  listed("exec");
  listed("phpinfo");

  EXPECT_EQ(tavo_func_foreach(record), 0);
  std::set<reported> got(g_calls.begin(), g_calls.end());
  EXPECT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(got, (std::set<reported>{{"exec", "e0@", 1, 1, false},
                                     {"mail", "m1P", 1, 0, false},
                                     {"phpinfo", "", 0, 1, false}}));
  // Hooked functions come first.
  EXPECT_EQ(g_calls.back().name, "phpinfo");

  // The pattern database walk alone finds nothing mapped.
  g_calls.clear();
  EXPECT_EQ(tavo_pd_database_func_foreach(record), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(DumpListings, RootRecordIsTheLoadedOne) { EXPECT_EQ(tavo_get_global_data(), root); }

TEST(NothingLoaded, ListingsPrintNothingAndWalksReportNothing) {
  ASSERT_EQ(g_copy.loaded, nullptr);
  EXPECT_EQ(tavo_get_global_data(), nullptr);
  testing::internal::CaptureStdout();
  tavo_print_func_dict();
  tavo_print_func_dict_letter();
  tavo_print_groups_dict();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(tavo_func_foreach(record), 0);
  EXPECT_EQ(tavo_pd_database_func_foreach(record), 0);
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
