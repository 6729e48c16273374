#include "diagnostics/debug_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

// A temporary directory holding the log; removed with its files.
class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavo-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    base_ = dir_ + "/debug";
    file_ = base_ + "." + std::to_string(getpid());
  }
  void TearDown() override {
    unlink(file_.c_str());
    rmdir(dir_.c_str());
  }
  std::string contents() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_, base_, file_;
};

std::string piece(int kind, long long sec, long long usec, const char *msg) {
  char buf[256];
  FILE *f = fmemopen(buf, sizeof buf, "w");
  tavo::write_debug_piece(f, kind, sec, usec, msg);
  fclose(f);
  return buf;
}

TEST(DebugPiece, StampAndEndingByKind) {
  struct Case {
    int kind;
    long long usec;
    const char *expected;
  } cases[] = {
      {1, 5000, "[1700000000.5] x\n"},  {1, 123456, "[1700000000.123] x\n"},
      {1, 50999, "[1700000000.50] x\n"}, {1, 999, "[1700000000.0] x\n"},
      {2, 5000, "[1700000000.5] x"},     {0, 5000, "x"},
      {3, 5000, "x\n"},                  {7, 5000, "x\n"},
      {-1, 5000, "x\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(piece(c.kind, 1700000000, c.usec, "x"), c.expected) << c.kind;
}

TEST_F(DebugLog, AppendsPiecesToThePerProcessFile) {
  EXPECT_EQ(tavo_write_debug_log(base_.c_str(), 2, "FUNC %s:", "exec"), 0);
  EXPECT_EQ(tavo_write_debug_log(base_.c_str(), 0, "%d,", 42), 0);
  EXPECT_EQ(tavo_write_debug_log(base_.c_str(), 3, "%s", ""), 0);
  EXPECT_EQ(tavo_write_debug_log(base_.c_str(), 1, "second"), 0);
  EXPECT_EQ(tavo_write_debug_log(base_.c_str(), -1, "third"), 0);
  std::regex line(R"(\[[0-9]+\.(0|[1-9][0-9]{0,2})\] FUNC exec:42,\n\[[0-9]+\.(0|[1-9][0-9]{0,2})\] second\nthird\n)");
  std::string got = contents();
  EXPECT_TRUE(std::regex_match(got, line)) << got;

  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLog, LongMessageIsCut) {
  std::string big(20000, 'm');
  tavo_write_debug_log(base_.c_str(), 0, "%s", big.c_str());
  EXPECT_EQ(contents(), std::string(15999, 'm'));
}

TEST_F(DebugLog, MissingDirectoryWritesNothing) {
  std::string missing = dir_ + "/no/such/dir/debug";
  EXPECT_EQ(tavo_write_debug_log(missing.c_str(), 1, "lost"), 0);
  EXPECT_EQ(tavo_write_debug_log(nullptr, 1, "lost"), 0);
  struct stat st;
  EXPECT_NE(stat((dir_ + "/no").c_str(), &st), 0);
  EXPECT_NE(stat(file_.c_str(), &st), 0);
}

TEST(RceMode, FlagIsPerThread) {
  tavo_reset_logger_rce();
  EXPECT_EQ(tavo_is_rce_logger_log_mode(), 0);
  tavo_set_logger_rce();
  EXPECT_EQ(tavo_is_rce_logger_log_mode(), 1);
  int in_other = -1, other_after_set = -1;
  std::thread t([&] {
    in_other = tavo_is_rce_logger_log_mode();
    tavo_set_logger_rce();
    other_after_set = tavo_is_rce_logger_log_mode();
  });
  t.join();
  EXPECT_EQ(in_other, 0);
  EXPECT_EQ(other_after_set, 1);
  EXPECT_EQ(tavo_is_rce_logger_log_mode(), 1);
  std::thread reset_elsewhere([] { tavo_reset_logger_rce(); });
  reset_elsewhere.join();
  EXPECT_EQ(tavo_is_rce_logger_log_mode(), 1);
  tavo_reset_logger_rce();
  EXPECT_EQ(tavo_is_rce_logger_log_mode(), 0);
}

}  // namespace
