// Dump files: writing a region with its pointer records (brp_dump_area) and
// restoring it into a heap block anywhere (brp_restore_dump).
//
// The writer finds the pointer fields by comparing the region with its
// twin (dump_scan.h) and never changes either. The reader validates what it
// takes from the file before using it: the header, the checksum of the
// unscrambled image, every pointer record against the region's bounds and
// finally the restored region header (dump_format.h). Every failing path
// closes the file and frees the block; nothing is reported.

#include "tavo.h"

#include "shared-storage/dump_format.h"
#include "shared-storage/region_layout.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace tavo;

namespace {

constexpr uint64_t kWriteChunk = 16 * 1024;

void put_u64(FILE *f, uint64_t v) {
  unsigned char b[8];
  store_u64(b, v);
  fwrite(b, 1, sizeof b, f);
}

// Writes the S scrambled image bytes of r.
void write_image(FILE *f, const unsigned char *r, uint64_t size, uint8_t key) {
  unsigned char out[kWriteChunk];
  ScrambleState state = {.prev1 = 0, .prev2 = 0, .position = 0};
  for (uint64_t done = 0; done < size;) {
    uint64_t len = size - done < kWriteChunk ? size - done : kWriteChunk;
    scramble(r + done, out, len, key, &state);
    fwrite(out, 1, len, f);
    done += len;
  }
}

}  // namespace

int brp_dump_area(const void *region, const void *twin, const char *path, int key) {
  uint64_t size = brp_get_region_size(region);
  if (size == 0) return 0;
  FILE *f = fopen(path, "wb");
  if (f == nullptr) return -1;
  const unsigned char *r = bytes(region);
  const unsigned char *t = bytes(twin);

  fputc(kDumpTag, f);
  put_u64(f, size);
  unsigned char crc[4];
  store_u32(crc, dump_checksum(0, r, size));
  fwrite(crc, 1, sizeof crc, f);

  uint64_t count = 0;
  scan_pointer_fields(r, t, size, [&](uint64_t, uint64_t) { ++count; });
  put_u64(f, count);
  scan_pointer_fields(r, t, size, [&](uint64_t field, uint64_t target) {
    put_u64(f, field);
    put_u64(f, target);
  });
  write_image(f, r, size, static_cast<uint8_t>(key));

  // A dump that did not reach the disk whole is no dump: report it and
  // leave no truncated file behind.
  bool failed = ferror(f) != 0;
  if (fclose(f) != 0) failed = true;
  if (failed) {
    unlink(path);
    return -1;
  }
  return 0;
}

void *brp_restore_dump(const char *path, unsigned int key) {
  FILE *f = fopen(path, "rb");
  if (f == nullptr) return nullptr;
  DumpHeader h;
  unsigned char *block = nullptr;
  bool ok = read_dump_header(f, &h);
  if (ok) ok = (block = static_cast<unsigned char *>(calloc(h.size, 1))) != nullptr;
  ok = ok && read_image(f, block, h.size);
  ok = ok && unscramble_and_checksum(block, h.size, static_cast<uint8_t>(key)) == h.checksum;
  ok = ok && apply_pointer_records(f, h.pointer_count, block, h.size,
                                   reinterpret_cast<uintptr_t>(block));
  ok = ok && restored_region_is_sound(block, h.size);
  fclose(f);
  if (!ok) {
    free(block);
    return nullptr;
  }
  return block;
}

int stat_wrap(const char *path, struct stat *st) { return stat(path, st); }
