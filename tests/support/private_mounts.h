// Guard for tests that touch the system's fixed directories: they must run
// under scripts/private-run, never against the machine's real files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace tavo_test {

// Ends the test program unless it runs inside the private mount namespace.
inline void require_private_mounts() {
  const char *flag = getenv("TAVO_PRIVATE_NS");
  if (flag == nullptr || strcmp(flag, "1") != 0) {
    fprintf(stderr, "refusing to run: start this test through scripts/private-run\n");
    exit(2);
  }
}

// A gtest environment that applies the guard before any test runs.
class PrivateMountsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { require_private_mounts(); }
};

inline ::testing::Environment *const kPrivateMountsGuard =
    ::testing::AddGlobalTestEnvironment(new PrivateMountsEnvironment);

}  // namespace tavo_test
