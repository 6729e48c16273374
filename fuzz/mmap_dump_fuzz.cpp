// Fuzz target "mmap_dump": preparing a mapped file from a dump file
// (brp_create_mmap_dump) and mapping it (brp_restore_mmap_dump), in this
// process.
//
// Input: one mode byte, then the file.
//   bit 1 clear: the file is a dump file (bit 0: in the plain form of
//                dump_seal.h, sealed first); it is prepared into a mapped
//                file in the scratch directory, which is then restored.
//   bit 1 set:   the file is a prepared mapped file, restored directly.
// A restored region is read (size, root pointers) and released with the
// function the restore handed out.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/dump_seal.h"
#include "fuzz/fuzz_support.h"
#include "tavo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

namespace {

void restore_and_release(const char *path) {
  void (*release)(void *) = nullptr;
  void *region = brp_restore_mmap_dump(path, &release);
  if (region == nullptr) return;
  if (release == nullptr) abort();  // mapped, yet nothing to release it with
  (void)brp_get_region_size(region);
  for (uint64_t i = 0; i < 4; ++i) (void)brp_get_pointer_with_number(region, i);
  fuzz::note("mapped");
  release(region);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::MemFile file("mmap-dump");
  static const std::string mapped = fuzz::scratch_dir() + "/mapped";
  fuzz::Splitter in(data, size);
  uint8_t mode = in.byte();
  std::string bytes(in.rest());
  if ((mode & 2) != 0) {
    file.set(bytes.data(), bytes.size());
    restore_and_release(file.path());
    return 0;
  }
  if (mode & 1) bytes = fuzz::seal_dump(bytes);
  file.set(bytes.data(), bytes.size());
  int rc = brp_create_mmap_dump(file.path(), mapped.c_str());
  if (rc == 0) {
    fuzz::note("prepared");
    restore_and_release(mapped.c_str());
  } else if (access(mapped.c_str(), F_OK) == 0) {
    abort();  // a failed preparation must leave no mapped file behind
  }
  unlink(mapped.c_str());
  return 0;
}
