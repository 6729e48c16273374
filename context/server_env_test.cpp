/*
 * Checks which environment entries end up in the process-wide server-variable list, whether they
 * come from the environ array, from /proc/self/environ or from a file the test writes. After a
 * collection, list_values turns the linked list into strings, checking its numbering and count on
 * the way. Because the list outlives a test, the fixtures empty it on tear-down. The last tests
 * need no fixture: they cover the name filter, single-variable reads, the checksum and the
 * test-environment flag.
 */
#include "context/server_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tavo.h"

namespace {

// Node indexes run from 1 in list order, and count must equal the number of nodes walked.
std::vector<std::string> list_values(const func_param_list *list) {
  std::vector<std::string> values;
  int index = 1;
  for (const func_param_node *node = list->head; node != nullptr; node = node->next, ++index) {
    EXPECT_EQ(node->index, index);
    EXPECT_EQ(node->extra_text, nullptr);
    values.emplace_back(node->value);
  }
  EXPECT_EQ(list->count, static_cast<int>(values.size()));
  return values;
}

// Runs tavo_init_global_server with environ set to entries.
void collect_from(std::vector<std::string> entries) {
  // The array holds pointers into the by-value strings, so it is valid only until this function
  // returns. No entries still gives a non-null array holding just the null end mark, so the
  // collector walks it instead of opening /proc/self/environ.
  std::vector<char *> array;
  for (std::string &e : entries) array.push_back(e.data());
  array.push_back(nullptr);
  char **saved = environ;
  environ = array.data();
  tavo_init_global_server();
  // Must come before array is destroyed, or later getenv and setenv calls would follow a dangling
  // environ.
  environ = saved;
}

class ServerEnv : public ::testing::Test {
 protected:
  void TearDown() override { tavo::server_env_reset(); }
};

TEST_F(ServerEnv, KeepsOnlyTheKeptNamesInOrder) {
  // Only the first '=' ends a name: "QUERY_STRING=x=1" is kept whole, "QUERY_STRING" without '='
  // is all name, and "=HTTP_HOST" has an empty name. The cases share one list without a reset, so
  // the final empty case also shows that collecting drops earlier entries.
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> kept;
  } cases[] = {
      {{"HTTP_HOST=a", "PATH=/bin", "QUERY_STRING=x=1"}, {"HTTP_HOST=a", "QUERY_STRING=x=1"}},
      {{"QUERY_STRING", "query_string=x", "HTTP_HOSTX=1", "HTTP_HOS=1"}, {"QUERY_STRING"}},
      {{"=HTTP_HOST", "", "SCRIPT_FILENAME=/a.php", "HTTP_JENKINS_JOB="},
       {"SCRIPT_FILENAME=/a.php", "HTTP_JENKINS_JOB="}},
      {{}, {}},
  };
  for (const Case &c : cases) {
    collect_from(c.environment);
    EXPECT_EQ(list_values(tavo_get_global_server()), c.kept);
  }
}

TEST_F(ServerEnv, LongEntryIsCutTo1024Bytes) {
  // "REQUEST_URI=" is 12 bytes, so the entry is 2000 long and the cut keeps the name part plus
  // 1012 of the 'u's.
  std::string entry = "REQUEST_URI=" + std::string(2000 - 12, 'u');
  collect_from({entry});
  ASSERT_EQ(list_values(tavo_get_global_server()), std::vector<std::string>{entry.substr(0, 1024)});
  EXPECT_EQ(tavo_get_global_server()->head->limit, 1024);
}

TEST_F(ServerEnv, RepeatedCollectionKeepsOneCopy) {
  collect_from({"HTTP_HOST=a", "SERVER_PORT=80"});
  collect_from({"HTTP_HOST=a", "SERVER_PORT=80"});
  EXPECT_EQ(list_values(tavo_get_global_server()), (std::vector<std::string>{"HTTP_HOST=a", "SERVER_PORT=80"}));
  // A direct add bypasses the name filter: "extra" is no kept name, yet its first 3 bytes are
  // stored.
  tavo_add_value_to_global_server("extra", 3);
  EXPECT_EQ(list_values(tavo_get_global_server()).back(), "ext");
  tavo_clean_global_server();
  EXPECT_EQ(tavo_get_global_server()->head, nullptr);
  collect_from({"HTTP_HOST=b"});
  tavo_init_global_server_no_env();
  EXPECT_EQ(tavo_get_global_server()->count, 0);
}

TEST_F(ServerEnv, WithoutEnvironArrayReadsTheInitialEnvironment) {
  // ctest starts this test with HTTP_HOST and a 5000-byte QUERY_STRING, so
  // the initial environment needs the doubling buffer and the entry is cut.
  const char *host = getenv("HTTP_HOST");
  if (host == nullptr) GTEST_SKIP() << "run through ctest, which sets HTTP_HOST";
  // SERVER_NAME is a kept name, but setenv does not add it to what /proc/self/environ shows. Its
  // absence from the list proves that the file was the source.
  setenv("SERVER_NAME", "set-later", 1);  // not in the initial environment
  char **saved = environ;
  environ = nullptr;
  tavo_init_global_server();
  // Restored before unsetenv and getenv below, which work through environ.
  environ = saved;
  unsetenv("SERVER_NAME");
  std::vector<std::string> values = list_values(tavo_get_global_server());
  std::string query = std::string("QUERY_STRING=") + getenv("QUERY_STRING");
  // An entry longer than the 4096-byte first buffer forces at least one doubling.
  ASSERT_GT(query.size(), 4096u);
  EXPECT_NE(std::find(values.begin(), values.end(), std::string("HTTP_HOST=") + host), values.end());
  EXPECT_NE(std::find(values.begin(), values.end(), query.substr(0, 1024)), values.end());
  for (const std::string &v : values) EXPECT_NE(v.rfind("SERVER_NAME=", 0), 0u) << v;
}

class EnvFile : public ServerEnv {
 protected:
  // The process id keeps test processes running at the same time from sharing a file.
  std::string path_ = std::string(::testing::TempDir()) + "tavo_environ_" + std::to_string(getpid());
  // The explicit size writes the NUL separators too; a write that stopped at the first NUL would
  // lose the later entries.
  void write(const std::string &bytes) {
    FILE *f = fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  void TearDown() override {
    unlink(path_.c_str());
    // The override replaces the base tear-down, so the list is reset only through this call.
    ServerEnv::TearDown();
  }
};

TEST_F(EnvFile, EntriesAcrossBufferSizesAndUnterminatedEnd) {
  // With filler 4076 the PATH entry takes 4082 bytes and HTTP_HOST 12, so REMOTE_ADDR starts at
  // 4094 and straddles the first buffer's end. Filler 20000 gives 20037 bytes, which takes three
  // doublings, to 32768.
  for (size_t filler : {0u, 4096u - 20u, 4096u, 9000u, 20000u}) {
    SCOPED_TRACE(filler);
    // '\0' is appended as a char because a "\0" literal would add nothing. The last entry has no
    // NUL, so the reader must supply one.
    std::string bytes = "PATH=" + std::string(filler, 'p') + '\0' + "HTTP_HOST=h" + '\0' + "REMOTE_ADDR=1.2.3.4";
    write(bytes);
    tavo::collect_server_env_file(path_.c_str());
    EXPECT_EQ(list_values(tavo_get_global_server()),
              (std::vector<std::string>{"HTTP_HOST=h", "REMOTE_ADDR=1.2.3.4"}));
  }
}

TEST_F(EnvFile, ExactlyFullBufferAndMissingFile) {
  std::string tail = "SCRIPT_URI=/u";
  // 5 bytes of "PATH=", 4077 of filler, one NUL and the 13-byte tail make exactly 4096. The first
  // read fills the buffer, so it must double before the terminator has room at offset 4096.
  std::string bytes = "PATH=" + std::string(4096 - 5 - 1 - tail.size(), 'p') + '\0' + tail;
  ASSERT_EQ(bytes.size(), 4096u);
  write(bytes);
  tavo::collect_server_env_file(path_.c_str());
  EXPECT_EQ(list_values(tavo_get_global_server()), std::vector<std::string>{tail});
  // The list is emptied before the file is opened, so a failed open leaves none of the previous
  // entries.
  tavo::collect_server_env_file((path_ + ".missing").c_str());
  EXPECT_EQ(tavo_get_global_server()->count, 0);
}

TEST(EnvNames, ExactMatchOnLengthAndBytes) {
  EXPECT_EQ(tavo_need_save_env_variable("REQUEST_URI=/x", 14), 1);
  EXPECT_EQ(tavo_need_save_env_variable("REQUEST_URI=/x", 5), 0);
  // The length is an upper bound: 100 exceeds the string, and the name still ends at its NUL.
  EXPECT_EQ(tavo_need_save_env_variable("REQUEST_URI", 100), 1);
  EXPECT_EQ(tavo_need_save_env_variable("REQUEST_URI=/x", -1), 0);
  EXPECT_EQ(tavo_need_save_env_variable("REQUEST_URIS=/x", 14), 0);
  const char *kept = tavo_env_filter_check("HTTP_HOST", 9);
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept, "HTTP_HOST");
  EXPECT_EQ(tavo_env_filter_check("HTTP_HOST", 9), kept);  // the library's own copy
  EXPECT_EQ(tavo_env_filter_check("HTTP_HOST", 8), nullptr);
  EXPECT_EQ(tavo_env_filter_check("http_host", 9), nullptr);
  EXPECT_EQ(tavo_env_filter_check("", 0), nullptr);
  const char *all[] = {"HTTP_HOST", "SERVER_NAME", "SERVER_PORT", "REMOTE_ADDR", "REQUEST_SCHEME",
                       "SCRIPT_URI", "SCRIPT_NAME", "PHPE_SCRIPT_URI", "PHPE_DOCUMENT_ROOT",
                       "HTTP_REPEATER_HASH", "HTTP_TEST_SUITE", "SCRIPT_FILENAME", "DOCUMENT_ROOT",
                       "REQUEST_URI", "PHPE_REQUEST_METHOD", "PHPE_REQUEST_URI", "PHPE_REQUEST_SCHEME",
                       "REQUEST_METHOD", "PHPE_SERVER_NAME", "QUERY_STRING", "HTTP_JENKINS_JOB"};
  for (const char *name : all) {
    EXPECT_STREQ(tavo_env_filter_check(name, static_cast<uint32_t>(strlen(name))), name);
    std::string changed = name;
    // Each name ends in a letter, so the flip keeps the length and changes just the last byte,
    // which a prefix comparison could miss.
    changed.back() = static_cast<char>(changed.back() ^ 0x20);  // one letter's case flipped
    EXPECT_EQ(tavo_env_filter_check(changed.c_str(), static_cast<uint32_t>(changed.size())), nullptr)
        << changed;
  }
}

TEST(EnvRead, GetenvAcceptsOnlyPlainTokens) {
  struct Case {
    const char *value;  // null: unset
    // Used when the value is unset, empty or holds a character such as a space or '/'; an empty
    // fallback gives null, as a null one does.
    const char *fallback;
    const char *expected;
  } cases[] = {
      {"prod-1_a", "def", "prod-1_a"}, {"a b", "def", "def"}, {"/tmp", "def", "def"},
      {"/tmp", nullptr, nullptr},      {"/tmp", "", nullptr}, {"", "def", "def"},
      {nullptr, "def", "def"},         {nullptr, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    if (c.value != nullptr) setenv("TAVO_TEST_VAR", c.value, 1);
    else unsetenv("TAVO_TEST_VAR");
    char *got = tavo_getenv("TAVO_TEST_VAR", c.fallback);
    if (c.expected == nullptr) EXPECT_EQ(got, nullptr) << (c.value ? c.value : "(unset)");
    else EXPECT_STREQ(got, c.expected);
    // The caller owns the result, including when it is the fallback text; free accepts the null
    // results.
    free(got);
  }
  unsetenv("TAVO_TEST_VAR");
  EXPECT_EQ(tavo_getenv(nullptr, "def"), nullptr);
  EXPECT_EQ(tavo_getenv("", "def"), nullptr);
}

TEST(EnvRead, ChecksumRegister) {
  // With no input the register keeps its all-ones start value.
  EXPECT_EQ(tavo_env_gencrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(tavo_env_gencrc("abc"), 0x864982E2u);
  EXPECT_EQ(tavo_env_gencrc("123456789") & 0xFF, 0xF7u);  // the CRC-8/NRSC-5 check value
  // 0xFFFFFFFF XOR 0xFF is 0xFFFFFF00, and eight left shifts make it 0xFFFF0000. A sign-extended
  // byte would have cancelled the whole register to 0.
  EXPECT_EQ(tavo_env_gencrc("\xFF"), 0xFFFF0000u);  // a high byte XORs in unsigned
}

TEST(EnvRead, TestEnvironmentFlagStaysZero) {
  EXPECT_EQ(tavo_is_test_env_enabled(), 0);
  // This call stores 0 without looking at the environment, so the answer is the same before and
  // after it.
  tavo_check_test_enabled();
  EXPECT_EQ(tavo_is_test_env_enabled(), 0);
}

}  // namespace
