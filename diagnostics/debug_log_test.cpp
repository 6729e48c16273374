/*
 * Checks the debug log at two levels: single pieces formatted into a memory buffer with a chosen
 * time, and whole calls that append to a real file in a temporary directory. Stamps in the real
 * file depend on the clock, so skip_stamp checks their form and steps over them, and the text
 * between them is compared exactly. The parameter printers are tested through the same file, and a
 * last test covers the per-thread RCE flag.
 */
#include "diagnostics/debug_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// A temporary directory holding the log; removed with its files.
class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/tavo-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    base_ = dir_ + "/debug";
    // Must match the name the writer builds from the base path, a dot and the process id.
    file_ = base_ + "." + std::to_string(getpid());
  }
  // rmdir removes only an empty directory, so the log goes first; a test that never created it
  // just makes unlink fail.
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

// Consumes "[digits.ms] " at s[at]: ms is 0 or 1..999 without leading zeros.
bool skip_stamp(const std::string &s, size_t &at) {
  auto digits = [&](size_t from) {
    size_t n = 0;
    while (from + n < s.size() && isdigit(static_cast<unsigned char>(s[from + n]))) ++n;
    return n;
  };
  if (at >= s.size() || s[at] != '[') return false;
  size_t sec = digits(at + 1);
  size_t dot = at + 1 + sec;
  if (sec == 0 || dot >= s.size() || s[dot] != '.') return false;
  size_t ms = digits(dot + 1);
  // Accepts "0", "5", "50" and "123" but not "050", since the writer does not pad milliseconds.
  if (ms == 0 || ms > 3 || (ms > 1 && s[dot + 1] == '0')) return false;
  size_t close = dot + 1 + ms;
  if (s.compare(close, 2, "] ") != 0) return false;
  // Moves only on success. For "[1700000000.5] x" from 0, the dot is at 11 and the bracket at 13,
  // so the position becomes 15, at the x.
  at = close + 2;
  return true;
}

// The buffer is read only after fclose, which flushes the stream into it and adds the terminator.
std::string piece(int kind, long long sec, long long usec, const char *msg) {
  char buf[256];
  FILE *f = fmemopen(buf, sizeof buf, "w");
  tavo::write_debug_piece(f, kind, sec, usec, msg);
  fclose(f);
  return buf;
}

// Microseconds are divided by 1000 and truncated: 50999 gives 50 and 999 gives 0. Kinds 3, 7 and
// -1 all take the default branch, with a newline and no stamp.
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
  // An empty message of kind 3 is just a newline; it ends the line that the kind 2 and kind 0
  // pieces began.
  EXPECT_EQ(tavo_write_debug_log(base_.c_str(), 3, "%s", ""), 0);
  EXPECT_EQ(tavo_write_debug_log(base_.c_str(), 1, "second"), 0);
  EXPECT_EQ(tavo_write_debug_log(base_.c_str(), -1, "third"), 0);
  std::string got = contents();
  size_t at = 0;
  EXPECT_TRUE(skip_stamp(got, at)) << got;
  size_t next = got.find('\n', at);
  ASSERT_NE(next, std::string::npos);
  EXPECT_EQ(got.substr(at, next + 1 - at), "FUNC exec:42,\n");
  at = next + 1;
  EXPECT_TRUE(skip_stamp(got, at)) << got;
  EXPECT_EQ(got.substr(at), "second\nthird\n");

  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLog, LongMessageIsCut) {
  std::string big(20000, 'm');
  tavo_write_debug_log(base_.c_str(), 0, "%s", big.c_str());
  // Kind 0 adds nothing of its own, so the file holds exactly what fitted in the 16000-byte buffer
  // besides the terminator.
  EXPECT_EQ(contents(), std::string(15999, 'm'));
}

TEST_F(DebugLog, MissingDirectoryWritesNothing) {
  std::string missing = dir_ + "/no/such/dir/debug";
  // The result is 0 on failure as well as on success, so only the stat calls below show that
  // nothing was created.
  EXPECT_EQ(tavo_write_debug_log(missing.c_str(), 1, "lost"), 0);
  EXPECT_EQ(tavo_write_debug_log(nullptr, 1, "lost"), 0);
  struct stat st;
  EXPECT_NE(stat((dir_ + "/no").c_str(), &st), 0);
  EXPECT_NE(stat(file_.c_str(), &st), 0);
}

TEST_F(DebugLog, PrintsParametersFromBothInterfaces) {
  func_param_list list{};
  ASSERT_EQ(tavo_add_func_param(&list, "ls", 100), 0);
  ASSERT_EQ(tavo_add_func_param(&list, "-l", 100), 0);
  tavo_print_params(&list, "exec", base_.c_str());
  tavo_free_func_params(&list);
  tavo_print_params(&list, "empty", base_.c_str());
  tavo_print_params(nullptr, "none", base_.c_str());
  tavo_print_params(&list, "none", nullptr);

  // Empties the slots first, so that the next call really runs with none in use.
  tavo_free_func_params_new();
  tavo_print_params_new("none", base_.c_str());  // no slots in use: nothing
  // Eight bytes with a zero after the first: the printed line shows only "a".
  ASSERT_EQ(tavo_add_func_param_new("a\0hidden", 8), 0);
  ASSERT_EQ(tavo_add_func_param_new("b", 1), 0);
  tavo_print_params_new("fopen", base_.c_str());
  tavo_print_params_new("fopen", nullptr);
  tavo_free_func_params_new();

  std::string got = contents();
  const char *expected_lines[] = {"FUNC PARAMS exec:ls,-l,\n", "FUNC PARAMS empty:\n", "FUNC PARAMS fopen:a,b,\n"};
  size_t at = 0;
  for (const char *line : expected_lines) {
    ASSERT_TRUE(skip_stamp(got, at)) << got;
    ASSERT_EQ(got.compare(at, strlen(line), line), 0) << got;
    at += strlen(line);
  }
  // Nothing may follow the three lines, which shows that the calls with a null list, a null path
  // or no slots wrote nothing.
  EXPECT_EQ(at, got.size()) << got;
}

TEST(RceMode, FlagIsPerThread) {
  tavo_reset_logger_rce();
  EXPECT_EQ(tavo_is_rce_logger_log_mode(), 0);
  tavo_set_logger_rce();
  EXPECT_EQ(tavo_is_rce_logger_log_mode(), 1);
  // Starting at -1 tells a value the thread never stored from a real 0 or 1; both are read only
  // after the join.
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
  // A reset in another thread must leave this thread's flag set.
  std::thread reset_elsewhere([] { tavo_reset_logger_rce(); });
  reset_elsewhere.join();
  EXPECT_EQ(tavo_is_rce_logger_log_mode(), 1);
  tavo_reset_logger_rce();
  EXPECT_EQ(tavo_is_rce_logger_log_mode(), 0);
}

}  // namespace
