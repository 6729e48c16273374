/*
 * Checks that the public getter returns the internal path buffer itself, not a copy.
 */
#include "ruledb/db_path.h"

#include <gtest/gtest.h>

#include "tavo.h"

namespace {

TEST(CurrentDbPath, StartsEmptyAndIsTheWritableBuffer) {
  EXPECT_STREQ(tavo_get_current_db_path(), "");
  EXPECT_EQ(tavo_get_current_db_path(), tavo::current_db_path());
}

}  // namespace
