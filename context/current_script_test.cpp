#include "context/current_script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "containers/typed_map.h"
#include "tavo.h"

namespace {

class CurrentScript : public ::testing::Test {
 protected:
  typed_map map_{};
  int entry_a_ = 1;
  int entry_b_ = 2;
  void SetUp() override {
    tavo_set_cur_php_fname(nullptr, nullptr, 0);
    ASSERT_EQ(tavo::typed_map_set<void *>(&map_, "/var/www/a.php", &entry_a_), 0);
    ASSERT_EQ(tavo::typed_map_set<void *>(&map_, "/var/www/b.php", &entry_b_), 0);
  }
  void TearDown() override {
    map_deinit_(&map_.header);
    tavo_set_cur_php_fname(nullptr, nullptr, 0);
  }
};

TEST_F(CurrentScript, CutNameLengthTokenAndWhitelist) {
  const char *name = "/var/www/a.php(12) : eval()'d code";
  tavo_set_cur_php_fname(name, &map_, 0);
  EXPECT_STREQ(tavo_get_cur_php_fname(), "/var/www/a.php");
  EXPECT_EQ(tavo::g_script.script_name_len, 14u);
  EXPECT_EQ(tavo::g_script.script_token, name);
  EXPECT_EQ(tavo::g_script.script_whitelist, &entry_a_);
  EXPECT_EQ(map_.ref, map_get_(&map_.header, "/var/www/a.php"));  // lookups go through ref

  tavo_set_cur_php_fname("/var/www/other.php", &map_, 0);
  EXPECT_EQ(tavo::g_script.script_whitelist, nullptr);
  tavo_set_cur_php_fname("/var/www/b.php", nullptr, 0);  // nothing loaded: no whitelist
  EXPECT_STREQ(tavo_get_cur_php_fname(), "/var/www/b.php");
  EXPECT_EQ(tavo::g_script.script_whitelist, nullptr);
}

// An absolute name is the file it denotes: its whitelist entry is the one
// of its normal form, and traversal cannot borrow another file's entry.
TEST_F(CurrentScript, AbsoluteNamesAreNormalisedLexically) {
  struct Case {
    const char *name, *stored;
    int *whitelist;
  };
  Case cases[] = {
      {"/var/www/./a.php", "/var/www/a.php", &entry_a_},
      {"/var//www/b.php", "/var/www/b.php", &entry_b_},
      {"/var/www/x/../a.php(7) : eval()'d code", "/var/www/a.php", &entry_a_},
      {"/usr/share/php/../../../var/www/b.php", "/var/www/b.php", &entry_b_},
      {"/var/www/a.php/../../etc/x.php", "/var/etc/x.php", nullptr},
      {"relative/../a.php", "relative/../a.php", nullptr},  // not a path the library can place
  };
  for (const Case &c : cases) {
    tavo_set_cur_php_fname(c.name, &map_, 1);
    EXPECT_STREQ(tavo_get_cur_php_fname(), c.stored) << c.name;
    EXPECT_EQ(tavo::g_script.script_name_len, strlen(c.stored)) << c.name;
    EXPECT_EQ(tavo::g_script.script_whitelist, c.whitelist) << c.name;
  }
}

TEST_F(CurrentScript, SameNameIsSkippedUnlessForced) {
  std::string first = "/var/www/a.php";
  std::string second = first;  // equal text, another pointer
  tavo_set_cur_php_fname(first.c_str(), &map_, 0);
  // From now on a lookup of the name would find another entry.
  ASSERT_EQ(tavo::typed_map_set<void *>(&map_, "/var/www/a.php", &entry_b_), 0);
  tavo_set_cur_php_fname(second.c_str(), &map_, 0);
  EXPECT_EQ(tavo::g_script.script_token, first.c_str());
  EXPECT_EQ(tavo::g_script.script_whitelist, &entry_a_);
  tavo_set_cur_php_fname(second.c_str(), &map_, 1);
  EXPECT_EQ(tavo::g_script.script_token, second.c_str());
  EXPECT_EQ(tavo::g_script.script_whitelist, &entry_b_);
}

TEST_F(CurrentScript, NameThatTheCutChangesIsProcessedEveryTime) {
  std::string first = "/var/www/a.php(3) : eval()'d code";
  std::string second = first;
  tavo_set_cur_php_fname(first.c_str(), &map_, 0);
  tavo_set_cur_php_fname(second.c_str(), &map_, 0);
  EXPECT_EQ(tavo::g_script.script_token, second.c_str());
}

TEST_F(CurrentScript, BracketNames) {
  tavo_set_cur_php_fname("[internal]", &map_, 1);  // nothing current: nothing changes
  EXPECT_STREQ(tavo_get_cur_php_fname(), "");
  tavo_set_cur_php_fname("/var/www/a.php", &map_, 0);
  tavo_set_cur_php_fname("[internal]", &map_, 0);
  EXPECT_STREQ(tavo_get_cur_php_fname(), "/var/www/a.php");
  EXPECT_EQ(tavo::g_script.script_whitelist, &entry_a_);
  tavo_set_cur_php_fname("[internal]", &map_, 1);
  EXPECT_STREQ(tavo_get_cur_php_fname(), "");
  EXPECT_EQ(tavo::g_script.script_name_len, 0u);
  EXPECT_EQ(tavo::g_script.script_token, nullptr);
  EXPECT_EQ(tavo::g_script.script_whitelist, nullptr);
}

TEST_F(CurrentScript, ClearAndFree) {
  tavo_set_cur_php_fname("/var/www/a.php", &map_, 0);
  tavo_free_cur_php_fname();
  EXPECT_STREQ(tavo_get_cur_php_fname(), "");
  EXPECT_EQ(tavo::g_script.script_name_len, 0u);
  EXPECT_EQ(tavo::g_script.script_token, nullptr);
  EXPECT_EQ(tavo::g_script.script_whitelist, &entry_a_);  // kept until the next set
  tavo_set_cur_php_fname(nullptr, &map_, 0);
  EXPECT_EQ(tavo::g_script.script_whitelist, nullptr);
  // An empty current name is never "the same": the empty name is processed.
  const char *empty = "";
  tavo_set_cur_php_fname(empty, &map_, 0);
  EXPECT_EQ(tavo::g_script.script_token, empty);
}

TEST_F(CurrentScript, LongNameIsCutTo4095Bytes) {
  std::string name = "/" + std::string(5000, 'n');
  tavo_set_cur_php_fname(name.c_str(), &map_, 0);
  EXPECT_EQ(tavo::g_script.script_name_len, 4095u);
  EXPECT_EQ(std::string(tavo_get_cur_php_fname()), name.substr(0, 4095));
  // The stored cut name differs from the given one, so it is set again.
  std::string copy = name;
  tavo_set_cur_php_fname(copy.c_str(), &map_, 0);
  EXPECT_EQ(tavo::g_script.script_token, copy.c_str());
}

}  // namespace
