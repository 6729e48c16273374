// Fuzz target "dump": restoring a dump file (brp_restore_dump).
//
// Input: one mode byte, then the file. Mode bit 0 set: the file is in the
// plain form of dump_seal.h and is sealed first. A restored region must be
// a prepared region whose header and root pointers can be read; it is
// released with free as the loaders do.
#include <cstdlib>

#include "fuzz/dump_seal.h"
#include "fuzz/fuzz_support.h"
#include "tavo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::MemFile file("dump");
  fuzz::Splitter in(data, size);
  uint8_t mode = in.byte();
  std::string bytes(in.rest());
  if (mode & 1) bytes = fuzz::seal_dump(bytes);
  file.set(bytes.data(), bytes.size());

  void *region = brp_restore_dump(file.path(), tavo::kDumpKey);
  if (region == nullptr) return 0;
  (void)brp_get_region_size(region);
  for (uint64_t i = 0; i < 4; ++i) (void)brp_get_pointer_with_number(region, i);
  (void)brp_get_next_elem(region);
  fuzz::note("restored");
  free(region);
  return 0;
}
