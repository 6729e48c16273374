// Dump files: writing a region with its pointer records (brp_dump_area) and
// restoring it into a heap block anywhere (brp_restore_dump).
//
// The writer finds the pointer fields by comparing the region with its
// twin (dump_scan.h) and never changes either. The reader validates what it
// takes from the file before using it: the header, the checksum of the
// unscrambled image, every pointer record against the region's bounds and
// finally the restored region header (dump_format.h). Every failing path
// closes the file and frees the block; nothing is reported.
//
// The restore is the one pass over the image of dump_format.h
// (restore_image) into a fresh heap block advised to use huge pages.

#include "tavo.h"

#include "shared-storage/dump_format.h"
#include "shared-storage/region_layout.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace tavo;

namespace {

constexpr uint64_t kWriteChunk = 16 * 1024;
constexpr uint64_t kHugePage = 2 * 1024 * 1024;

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

// Asks for huge pages on the whole 2 MiB pages inside the size bytes at p: a
// large restored region then takes a few dozen page faults instead of one
// per 4 KiB. Only advice: nothing changes when it is refused.
void advise_huge_pages(unsigned char *p, uint64_t size) {
  if (size < 2 * kHugePage) return;
  uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t to = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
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
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DumpHeader h;
  unsigned char *block = nullptr;
  bool ok = read_dump_header(fd, &h);
  if (ok) ok = (block = static_cast<unsigned char *>(malloc(h.size))) != nullptr;
  if (ok) advise_huge_pages(block, h.size);
  ok = ok && restore_image(fd, h, block, static_cast<uint8_t>(key));
  ok = ok && restored_region_is_sound(block, h.size);
  close(fd);
  if (!ok) {
    free(block);
    return nullptr;
  }
  return block;
}

int stat_wrap(const char *path, struct stat *st) { return stat(path, st); }
