/*
 * Exercises the internal configuration reader through its public calls: text is written to a
 * temporary file, read into the process-wide map, and looked up by key. The fixture gives a test
 * its own file and frees the map afterwards, because the map outlives the fixture object and would
 * carry keys into the next test. The cases cover splitting and trimming, lines longer than the
 * buffer, release, and a repeated read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tavo.h"
#include "tests/support/files.h"

namespace {

class InternalConfig : public ::testing::Test {
 protected:
  void SetUp() override { path_ = tavo_test::make_temp_file("tavo_config_"); }
  void TearDown() override {
    tavo_free_internal_config();
    unlink(path_.c_str());
  }
  void read(const std::string &content) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the reader opens the same path.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    tavo_read_internal_config(path_.c_str());
  }
  // Turns a null lookup into "<absent>", which keeps a missing key distinct from one stored with
  // an empty value, such as "k=".
  static std::string value(const char *key) {
    const char *v = tavo_get_config_key(key);
    return v != nullptr ? v : "<absent>";
  }
  std::string path_;
};

TEST_F(InternalConfig, SplitsAtTheFirstEqualsSignAndTrims) {
  read("  mode  =  fast \t\n"
       "a=b=c\n"
       "=x\n"
       "k=\n"
       "dup=1\n"
       "dup=2\n"
       "no equals sign here\n"
       "\n"
       "#hash=yes\n"
       "  spaced key = inner  spaces \r\n"
       "last=no newline");
  // "dup" gives 2 because a key is removed before it is set again, and "=x" is stored under the
  // empty key.
  const std::pair<const char *, const char *> expected[] = {
      {"mode", "fast"}, {"a", "b=c"},   {"", "x"},       {"k", ""},
      {"dup", "2"},     {"#hash", "yes"}, {"spaced key", "inner  spaces"},
      {"last", "no newline"},
  };
  for (const auto &[key, val] : expected) EXPECT_EQ(value(key), val) << key;
  EXPECT_EQ(value("no equals sign here"), "<absent>");
  // Only the stored key was trimmed; the lookup takes its argument as it stands.
  EXPECT_EQ(value("mode "), "<absent>");
}

TEST_F(InternalConfig, LongLinesAreTakenInPieces) {
  // The 30000-byte line buffer takes 29999 bytes at a time: the rest of the
  // line is read as a line of its own.
  std::string first = "key=" + std::string(29999 - 4, 'v');
  read(first + "tail=1\n");
  EXPECT_EQ(value("key"), std::string(29999 - 4, 'v'));
  EXPECT_EQ(value("tail"), "1");
}

TEST_F(InternalConfig, FreeAndMissingFilesLeaveAnEmptyMap) {
  read("a=1\n");
  EXPECT_EQ(value("a"), "1");
  tavo_free_internal_config();
  EXPECT_EQ(value("a"), "<absent>");
  tavo_free_internal_config();  // twice is harmless

  tavo_read_internal_config("/nonexistent/tavo/config");
  EXPECT_EQ(value("a"), "<absent>");
}

// Reading again replaces the earlier contents (and releases them: the
// sanitizer build reports a leak otherwise).
TEST_F(InternalConfig, ReadingAgainReplacesTheEarlierMap) {
  read("a=1\nb=2\n");
  read("b=3\n");
  EXPECT_EQ(value("a"), "<absent>");
  EXPECT_EQ(value("b"), "3");
}

}  // namespace
