/*
 * Runs newer_file over a table of modification times, using real files in a temporary directory.
 * Each row recreates the two files from nothing, sets their times and compares the choice, so rows
 * do not depend on each other.
 */
#include "util/newer_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.h"

namespace {

using tavo::file_choice;

struct NewerCase {
  const char *name;
  time_t first;   // modification time; 0: the file is absent
  time_t second;
  long second_ns;  // nanoseconds added to second's time
  file_choice expected;
};

TEST(NewerFile, PicksTheOnlyOneOrTheLaterByWholeSecondsFirstOnATie) {
  const NewerCase cases[] = {
      {"neither", 0, 0, 0, file_choice::kNeither},
      {"only first", 1000, 0, 0, file_choice::kFirst},
      {"only second", 0, 1000, 0, file_choice::kSecond},
      {"second later", 1000, 1001, 0, file_choice::kSecond},
      {"first later", 1001, 1000, 0, file_choice::kFirst},
      {"tie", 1000, 1000, 0, file_choice::kFirst},
      // Second newer by a fraction of a second only: still a tie.
      {"tie within the second", 1000, 1000, 900000000, file_choice::kFirst},
  };
  const std::string dir = tavo_test::make_temp_dir("newer_file");
  ASSERT_FALSE(dir.empty());
  const std::string first = dir + "/first", second = dir + "/second";
  for (const NewerCase &c : cases) {
    // Removes what the previous row left, since a time of 0 must mean an absent file. On the first
    // row there is nothing to remove, so the result is ignored.
    unlink(first.c_str());
    unlink(second.c_str());
    if (c.first != 0) tavo_test::write_file_at(first, "a", c.first);
    if (c.second != 0) {
      tavo_test::write_file_at(second, "b", c.second);
      // The two elements are access and modification time. Setting the nanoseconds explicitly lets
      // the last row put second 0.9 s ahead within the same whole second.
      struct timespec times[2] = {{c.second, c.second_ns}, {c.second, c.second_ns}};
      ASSERT_EQ(utimensat(AT_FDCWD, second.c_str(), times, 0), 0);
    }
    EXPECT_EQ(tavo::newer_file(first.c_str(), second.c_str()), c.expected) << c.name;
  }
  tavo_test::remove_tree(dir);
}

}  // namespace
