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
// The restore is one pass over the image: each piece is read straight into
// the block, unscrambled and checksummed, and the pointer records that land
// in it applied, while it is in cache. The records are applied before the
// checksum of the whole image is known; a failing restore frees the block
// all the same, and a record is only ever written inside the block.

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
// Image bytes read per system call when restoring: small enough to stay in
// the cache for their unscrambling, large enough to keep calls few.
constexpr uint64_t kReadPiece = 256 * 1024;
constexpr uint64_t kRecordBatch = 4096;  // 64 KiB of pointer records per read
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

// Reads n bytes at offset at of fd into out. False on an error or when the
// file ends first.
bool pread_exact(int fd, void *out, uint64_t n, uint64_t at) {
  unsigned char *p = static_cast<unsigned char *>(out);
  while (n > 0) {
    ssize_t got = pread(fd, p, static_cast<size_t>(n), static_cast<off_t>(at));
    if (got <= 0) return false;
    p += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<uint64_t>(got);
  }
  return true;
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

// The pointer records of a dump being restored, read from the file in large
// batches as the image pass reaches their fields.
struct RecordCursor {
  int fd;
  uint64_t at;    // file offset of the next batch
  uint64_t left;  // records not yet read into batch
  uint64_t next;  // index in batch of the next record to apply
  uint64_t have;  // records in batch
  unsigned char batch[kRecordBatch * kPointerRecordSize];
};

// Applies, in file order, the records whose 8 field bytes lie below end in
// the size bytes at data, for the address data has; stops at the first
// record that reaches further (it waits for a later call). Returns false
// for a record outside the region or one that cannot be read.
bool apply_records_below(RecordCursor *c, unsigned char *data, uint64_t size, uint64_t end) {
  const uint64_t base = reinterpret_cast<uintptr_t>(data);
  for (;;) {
    if (c->next == c->have) {
      if (c->left == 0) return true;
      uint64_t want = c->left < kRecordBatch ? c->left : kRecordBatch;
      if (!pread_exact(c->fd, c->batch, want * kPointerRecordSize, c->at)) return false;
      c->at += want * kPointerRecordSize;
      c->left -= want;
      c->have = want;
      c->next = 0;
    }
    const unsigned char *rec = c->batch + c->next * kPointerRecordSize;
    uint64_t field = load_u64(rec);
    uint64_t target = load_u64(rec + 8);
    if (field > size - 8 || target >= size) return false;
    if (field + 8 > end) return true;
    store_u64(data + field, base + target);
    ++c->next;
  }
}

// Restores the region of the dump header h from fd into the h.size bytes at
// out in one pass: each piece of the image is read, unscrambled and
// checksummed, and then the pointer records that fall inside the checked
// bytes are applied, all while the piece is still in cache. True when the
// checksum matches and every record was applied.
bool restore_image(int fd, const DumpHeader &h, unsigned char *out, uint8_t key) {
  static_assert(kReadPiece >= 8, "a pointer field fits in a piece");
  RecordCursor records;
  records.fd = fd;
  records.at = kDumpHeaderSize;
  records.left = h.pointer_count;
  records.next = records.have = 0;
  const uint64_t image_at = kDumpHeaderSize + h.pointer_count * kPointerRecordSize;
  UnscrambleState state = {.prev1 = 0, .prev2 = 0, .crc = 0, .position = 0};
  for (uint64_t done = 0; done < h.size;) {
    uint64_t len = h.size - done < kReadPiece ? h.size - done : kReadPiece;
    if (!pread_exact(fd, out + done, len, image_at + done)) return false;
    unscramble_piece(out + done, len, key, &state);
    done += len;
    if (!apply_records_below(&records, out, h.size, done)) return false;
  }
  return state.crc == h.checksum && records.left == 0 && records.next == records.have;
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
  unsigned char head[kDumpHeaderSize];
  struct stat st;
  unsigned char *block = nullptr;
  bool ok = fstat(fd, &st) == 0 && st.st_size >= 0 &&
            pread_exact(fd, head, sizeof head, 0) &&
            parse_dump_header(head, static_cast<uint64_t>(st.st_size), &h);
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
