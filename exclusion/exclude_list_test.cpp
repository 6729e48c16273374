#include "exclusion/exclude_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcre.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "exclusion/paths.h"
#include "util/pcre_image.h"
#include "tests/support/files.h"
#include "tests/support/private_mounts.h"

namespace {

const std::string kCompiled = tavo::kCompiledPatternPath;

std::string image_of(const char *pattern) {
  const char *error;
  int offset;
  pcre *re = pcre_compile(pattern, 0, &error, &offset, nullptr);
  EXPECT_NE(re, nullptr);
  size_t size = 0;
  pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size);
  std::string image(reinterpret_cast<const char *>(re), size);
  pcre_free(re);
  return image;
}

// Writes the compiled pattern file with the given modification time.
void write_compiled(const std::string &bytes, time_t mtime) {
  tavo_test::write_file_at(kCompiled, bytes, mtime);
}

class ExcludeList : public ::testing::Test {
 protected:
  void SetUp() override {
    tavo_free_exclude_list();
    stat_rgx_time = {0, 0};
    unlink(kCompiled.c_str());
  }
  void TearDown() override { tavo_free_exclude_list(); }
};

TEST_F(ExcludeList, LoadsOnlyWhenTheFileIsNewer) {
  tavo_load_exclude_list(nullptr);
  EXPECT_EQ(tavo::loaded_exclude_pattern(), nullptr);

  write_compiled(image_of("(a)|b"), 1000);
  tavo_load_exclude_list(nullptr);
  const void *first = tavo::loaded_exclude_pattern();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(stat_rgx_time.tv_sec, 1000);

  // Same time stamp: not read again, even though the bytes changed.
  write_compiled(std::string(100, 'x'), 1000);
  tavo_load_exclude_list(nullptr);
  EXPECT_EQ(tavo::loaded_exclude_pattern(), first);

  // Missing and empty files keep the pattern in hand.
  unlink(kCompiled.c_str());
  tavo_load_exclude_list(nullptr);
  EXPECT_EQ(tavo::loaded_exclude_pattern(), first);
  write_compiled("", 2000);
  tavo_load_exclude_list(nullptr);
  EXPECT_EQ(tavo::loaded_exclude_pattern(), first);
  EXPECT_EQ(stat_rgx_time.tv_sec, 1000);
}

TEST_F(ExcludeList, FreeKeepsTheStampSoOnlyANewerFileReloads) {
  write_compiled(image_of("x"), 1000);
  tavo_load_exclude_list(nullptr);
  ASSERT_NE(tavo::loaded_exclude_pattern(), nullptr);
  tavo_free_exclude_list();
  tavo_load_exclude_list(nullptr);
  EXPECT_EQ(tavo::loaded_exclude_pattern(), nullptr);
  write_compiled(image_of("x"), 1001);
  tavo_load_exclude_list(nullptr);
  EXPECT_NE(tavo::loaded_exclude_pattern(), nullptr);
}

// Images that begin like a compiled pattern but are not whole are dropped,
// and the stamp keeps them from being read again until the file changes.
TEST_F(ExcludeList, DamagedImagesAreRefused) {
  const std::string good = image_of("(foo)|bar|(?<name>baz)");
  ASSERT_GT(good.size(), 64u);
  auto with_u64_at = [&](size_t offset, uint64_t value) {
    std::string s = good;
    memcpy(&s[offset], &value, sizeof value);
    return s;
  };
  auto with_u32_at = [&](size_t offset, uint32_t value) {
    std::string s = good;
    memcpy(&s[offset], &value, sizeof value);
    return s;
  };
  struct Case {
    const char *what;
    std::string bytes;
  };
  const Case cases[] = {
      {"truncated to half", good.substr(0, good.size() / 2)},
      {"truncated inside the header", good.substr(0, 20)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"one byte too many", good + "x"},
      {"wrong magic", with_u32_at(0, 0x12345678)},
      {"recorded size larger than the file", with_u32_at(4, good.size() + 4096)},
      {"table pointer set", with_u64_at(48, 0x7f0000001000ull)},
      {"name table past the end", with_u32_at(36, 0xffffffffu)},
      {"name table shifting the code start", with_u32_at(36, 0x00010020u)},
      {"name entry of a group that does not exist", [&] {
         std::string s = good;
         s[64] = 0x7f;  // the first entry's group number, high byte
         return s;
       }()},
      {"code not ending with the end opcode", [&] {
         std::string s = good;
         s[s.size() - 1] = 0x55;
         return s;
       }()},
      // The opcodes would be read from the middle of the image.
      {"name table moved", [&] { std::string s = good; s[34] = 0x60; return s; }()},
      {"not an image at all", std::string(200, 'A')},
  };
  time_t mtime = 5000;
  for (const auto &c : cases) {
    write_compiled(good, ++mtime);
    tavo_load_exclude_list(nullptr);
    ASSERT_NE(tavo::loaded_exclude_pattern(), nullptr) << c.what;
    write_compiled(c.bytes, ++mtime);
    tavo_load_exclude_list(nullptr);
    EXPECT_EQ(tavo::loaded_exclude_pattern(), nullptr) << c.what;
    EXPECT_EQ(stat_rgx_time.tv_sec, mtime) << c.what;
  }
}

// The header fields the loader checks sit where the PCRE build in use puts
// them: compare the raw bytes with what pcre_fullinfo reports.
TEST(PatternImageHeader, FieldsAgreeWithPcre) {
  const char *patterns[] = {"a", "(?<first>x)(?<second>yy)|(z)", "^/var/www/[^/]+/cache/"};
  for (const char *pattern : patterns) {
    const char *error;
    int offset;
    pcre *re = pcre_compile(pattern, 0, &error, &offset, nullptr);
    ASSERT_NE(re, nullptr);
    const auto *bytes = reinterpret_cast<const unsigned char *>(re);
    size_t size = 0;
    int name_count = 0, entry_size = 0;
    unsigned char *name_table = nullptr;
    pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size);
    pcre_fullinfo(re, nullptr, PCRE_INFO_NAMECOUNT, &name_count);
    pcre_fullinfo(re, nullptr, PCRE_INFO_NAMEENTRYSIZE, &entry_size);
    pcre_fullinfo(re, nullptr, PCRE_INFO_NAMETABLE, &name_table);
    uint32_t magic, recorded;
    uint16_t table_offset, entry, count;
    uint64_t tables, pad;
    memcpy(&magic, bytes, 4);
    memcpy(&recorded, bytes + 4, 4);
    memcpy(&table_offset, bytes + 34, 2);
    memcpy(&entry, bytes + 36, 2);
    memcpy(&count, bytes + 38, 2);
    memcpy(&tables, bytes + 48, 8);
    memcpy(&pad, bytes + 56, 8);
    EXPECT_EQ(magic, 0x50435245u);
    EXPECT_EQ(recorded, size);
    EXPECT_EQ(count, name_count) << pattern;
    EXPECT_EQ(entry, entry_size) << pattern;
    EXPECT_EQ(bytes + table_offset, name_table) << pattern;
    EXPECT_EQ(tables, 0u);
    EXPECT_EQ(pad, 0u);
    // The code after the name table opens with the outer bracket (0x83) and
    // ends with the end opcode (0).
    EXPECT_EQ(bytes[table_offset + entry * count], 0x83) << pattern;
    EXPECT_EQ(bytes[size - 1], 0) << pattern;
    EXPECT_TRUE(tavo::is_whole_pattern_image(re, size)) << pattern;
    pcre_free(re);
  }
}

}  // namespace

namespace {

// The check over the current call's parameter slots.
class ExcludeCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    tavo_free_exclude_list();
    stat_rgx_time = {0, 0};
    tavo_set_exclude_list_opt(1);
    tavo_free_func_params_new();
    ASSERT_EQ(system("mkdir -p /usr/share/tavo-php-opts/site/uploads"), 0);
    std::ofstream("/usr/share/tavo-php-opts/site/uploads/shell.php") << "x";
    // Paths under .../uploads/ and the literal "raw-value" are excluded.
    write_compiled(image_of("(^/usr/share/tavo-php-opts/site/uploads/)|^raw-value$"), 1000);
    tavo_load_exclude_list(nullptr);
    ASSERT_NE(tavo::loaded_exclude_pattern(), nullptr);
    tavo_set_cur_php_fname("/usr/share/tavo-php-opts/site/index.php", nullptr, 1);
  }
  void TearDown() override {
    tavo_free_exclude_list();
    tavo_free_func_params_new();
    tavo_set_exclude_list_opt(1);
  }
  static void add(const std::string &value) {
    ASSERT_EQ(tavo_add_func_param_new(value.c_str(), value.size()), 0);
  }
};

TEST_F(ExcludeCheck, ValuesAreResolvedAgainstTheScriptDirectory) {
  struct Case {
    const char *value;
    int excluded;
  };
  const Case cases[] = {
      {"uploads/shell.php", 1},          // relative, resolved to its real path
      {"./uploads/../uploads/shell.php", 1},
      {"/usr/share/tavo-php-opts/site/uploads/shell.php", 1},
      {"uploads/missing.php", 0},        // does not resolve: matched as written
      {"raw-value", 1},                  // unresolved, the raw value matches
      {"index.php", 0},
      // Absolute paths of files that do not exist (yet) are judged by the
      // file they name: traversal out of the excluded directory is not in
      // it, and other spellings of a path inside it are.
      {"/usr/share/tavo-php-opts/site/uploads/../../../../../var/www/x.php", 0},
      {"/usr/share/tavo-php-opts/site/uploads/../index.php", 0},
      {"/usr/share/tavo-php-opts/site//uploads/new.php", 1},
      {"/usr/share/tavo-php-opts/site/./uploads/new.php", 1},
  };
  for (const auto &c : cases) {
    tavo_free_func_params_new();
    add(c.value);
    EXPECT_EQ(tavo_check_exclude_list(), c.excluded) << c.value;
  }
}

TEST_F(ExcludeCheck, SwitchNoValuesAndNoPattern) {
  EXPECT_EQ(tavo_check_exclude_list(), 0);  // no values
  add("uploads/shell.php");
  EXPECT_EQ(tavo_check_exclude_list(), 1);
  tavo_set_exclude_list_opt(0);
  EXPECT_EQ(tavo_check_exclude_list(), 0);
  tavo_set_exclude_list_opt(7);  // any non-zero value is on
  EXPECT_EQ(tavo_check_exclude_list(), 1);
  tavo_free_exclude_list();
  EXPECT_EQ(tavo_check_exclude_list(), 0);
}

TEST_F(ExcludeCheck, AnyOfTheTenSlotsAndOnlyThose) {
  for (int i = 0; i < 9; ++i) add("nothing" + std::to_string(i));
  EXPECT_EQ(tavo_check_exclude_list(), 0);
  add("raw-value");  // the tenth slot
  EXPECT_EQ(tavo_check_exclude_list(), 1);
  EXPECT_EQ(tavo_add_func_param_new("raw-value", 9), -1);  // no eleventh slot
}

// A name without "/" gives the base "/"; a script directly under the root
// gives the empty base, so a relative value stays relative (here to /tmp,
// where it does not exist, and the raw value does not match).
TEST_F(ExcludeCheck, BaseDirectoryOfNamesWithoutOrWithOneSlash) {
  const std::string relative = "usr/share/tavo-php-opts/site/uploads/shell.php";
  add(relative);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir("/tmp"), 0);
  tavo_set_cur_php_fname("x.php", nullptr, 1);
  EXPECT_EQ(tavo_check_exclude_list(), 1);
  tavo_set_cur_php_fname("/x.php", nullptr, 1);
  EXPECT_EQ(tavo_check_exclude_list(), 0);
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace

// An administrator's list whose lines carry groups of their own: the
// combined pattern soon has more than the nine groups the offsets vector
// holds, and a match in a later line must still exclude the value.
TEST_F(ExcludeCheck, MatchInALineBeyondTheNinthGroupExcludes) {
  std::string pattern = "(^/srv/a/(x|y)/)";
  for (int i = 0; i < 10; ++i) pattern += "|^/srv/b" + std::to_string(i) + "/(x|y)/(p|q)/";
  pattern += "|^/srv/last/((((((((((z))))))))))$";
  write_compiled(image_of(pattern.c_str()), 2000);
  tavo_load_exclude_list(nullptr);
  const struct {
    const char *value;
    int excluded;
  } cases[] = {
      {"/srv/a/x/f.php", 1},
      {"/srv/b3/y/q/f.php", 1},  // groups 9 and 10: PCRE's result is 0
      {"/srv/b9/y/q/f.php", 1},  // groups 21 and 22
      {"/srv/last/z", 1},
      {"/srv/b9/y/r/f.php", 0},
  };
  for (const auto &c : cases) {
    tavo_free_func_params_new();
    add(c.value);
    EXPECT_EQ(tavo_check_exclude_list(), c.excluded) << c.value;
  }
}
