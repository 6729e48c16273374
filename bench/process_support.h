// Helpers of the benchmark programs that drive whole processes and files
// (load_bench, cold_start_bench): shell steps and a monotonic clock.
#pragma once

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// Runs command with the shell; a failed step ends the benchmark (exit 1).
inline void sh(const std::string &command) {
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "failed: %s\n", command.c_str());
    exit(1);
  }
}

// The monotonic clock in microseconds.
inline double now_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

}  // namespace bench
