// Shared pieces of the fuzz targets: handing an input to a reader as a file,
// splitting an input into parts, and the guard for targets that write the
// system's fixed paths.
//
// Every target is built twice from the same source: as a libFuzzer binary
// (clang, -fsanitize=fuzzer,address,undefined) and as a replay program
// (replay_main.cpp, any compiler) that runs the seeds and the kept crash
// inputs as a regression test. Nothing here may depend on libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fuzz {

// An anonymous in-memory file (memfd) reached by path as /proc/self/fd/N, so
// a reader opens, stats and maps it like any file without touching a disk.
// Created on first use and reused by every run.
class MemFile {
 public:
  explicit MemFile(const char *name);
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;

  // Replaces the file's contents with the size bytes at data.
  void set(const void *data, size_t size);
  const char *path() const { return path_; }

 private:
  int fd_ = -1;
  char path_[64] = {};
};

// Writes size bytes at data to path (created or truncated, mode 0644).
// Aborts when that fails: a target that cannot place its input tests nothing.
void write_file(const std::string &path, const void *data, size_t size);

// Ends the program unless it runs inside the private mount namespace of
// scripts/private-run (the targets that write the system's fixed paths).
void require_private_mounts();

// A directory of this process for files a reader writes itself (removed
// with its contents at exit).
const std::string &scratch_dir();

// With TAVO_FUZZ_VERBOSE set, prints what a run reached (to check that the
// seeds reach the paths they are meant for); otherwise does nothing.
void note(const char *what);

// Reads parts of an input in order: a length-prefixed part (16-bit little
// endian length, cut to what is left) or the rest.
class Splitter {
 public:
  Splitter(const uint8_t *data, size_t size) : p_(data), left_(size) {}
  std::string_view part();
  std::string_view rest();
  uint8_t byte();
  bool empty() const { return left_ == 0; }

 private:
  const uint8_t *p_;
  size_t left_;
};

}  // namespace fuzz
