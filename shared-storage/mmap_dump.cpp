// Prepared mapped files: a dump unscrambled and relocated once, for one
// fixed address, so that a process takes the whole region into use with one
// private mapping and no per-pointer work.
//
// brp_create_mmap_dump prepares a new file beside the target (target +
// ".tmp." + process id), maps it shared at an address the system picks,
// sets every recorded field for that address and renames the file over the
// target only when all succeeded. Processes that still map the previous
// file keep its bytes (it is never rewritten in place, where their private
// mappings would see the new data, or shrunk under them). A failed
// preparation, for whatever reason, removes both the new file and the
// target, so no file that brp_restore_mmap_dump takes is left standing for
// a dump that could not be prepared. The tag and mmap_ptr are written last.
//
// brp_restore_mmap_dump maps the file privately (copy-on-write) with the
// recorded address as a hint and gives up when the system places it
// elsewhere; the loaders then fall back to the dump file. It maps only what
// the file holds (data offset + data size, checked against its length).

#include "tavo.h"

#include "shared-storage/dump_format.h"
#include "shared-storage/dump_key.h"
#include "shared-storage/mapped_release.h"
#include "shared-storage/region_layout.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace tavo;

namespace {

// Mapped header fields, by offset.
constexpr size_t kTagAt = 0;
constexpr size_t kMmapPtrAt = 8;
constexpr size_t kDataOffsetAt = 16;
constexpr size_t kDataSizeAt = 24;
constexpr size_t kMaxTempPath = 4096 + 32;

void unmap(void *at, uint64_t len) {
  if (munmap(at, len) != 0) perror("munmap()");
}

// Reads up to n bytes at offset 0 of fd; returns the count read.
size_t read_head(int fd, unsigned char *out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// Fills the mapped file's data from the dump open as fd and relocates it
// for the address the mapping has. Returns false on any failure; the
// header's tag and mmap_ptr are untouched (zero) then.
bool prepare(int fd, const DumpHeader &h, unsigned char *map) {
  unsigned char *data = map + kMappedHeaderSize;
  store_u32(map + kTagAt, 0);
  store_u64(map + kMmapPtrAt, 0);
  store_u64(map + kDataOffsetAt, kMappedHeaderSize);
  store_u64(map + kDataSizeAt, h.size);
  if (!restore_image(fd, h, data, kDumpKey)) return false;
  if (!restored_region_is_sound(data, h.size)) return false;
  store_u64(map + kMmapPtrAt, reinterpret_cast<uintptr_t>(map));
  store_u32(map + kTagAt, kDumpTag);
  return true;
}

}  // namespace

int brp_create_mmap_dump(const char *dump_path, const char *mapped_path) {
  int dump = open(dump_path, O_RDONLY | O_CLOEXEC);
  if (dump < 0) {
    unlink(mapped_path);  // an older preparation must not outlive its dump
    return -1;
  }
  DumpHeader h;
  char temp[kMaxTempPath];
  int n = snprintf(temp, sizeof temp, "%s.tmp.%ld", mapped_path, static_cast<long>(getpid()));
  if (!read_dump_header(dump, &h) || n < 0 || static_cast<size_t>(n) >= sizeof temp) {
    close(dump);
    unlink(mapped_path);
    return -1;
  }
  int fd = open(temp, O_CREAT | O_RDWR | O_TRUNC, 0644);
  if (fd < 0) {
    perror("open(dumpfile, O_CREAT | O_RDWR, 0644)");
    close(dump);
    return -1;
  }
  const uint64_t len = kMappedHeaderSize + h.size;
  bool ok = false;
  if (ftruncate(fd, static_cast<off_t>(len)) != 0) {
    perror("ftruncate()");
    close(fd);
  } else {
    void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) perror("mmap()");
    close(fd);
    if (m != MAP_FAILED) {
      ok = prepare(dump, h, static_cast<unsigned char *>(m));
      unmap(m, len);
    }
  }
  close(dump);
  if (ok && rename(temp, mapped_path) != 0) {
    perror("rename()");
    ok = false;
  }
  if (!ok) {
    unlink(temp);
    // An older preparation must not stand in for the dump that failed.
    unlink(mapped_path);
    return -1;
  }
  return 0;
}

void *brp_restore_mmap_dump(const char *path, void (**release)(void *)) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return nullptr;
  unsigned char head[kMappedHeaderSize];
  struct stat st;
  if (read_head(fd, head, sizeof head) < sizeof head || load_u32(head + kTagAt) != kDumpTag ||
      load_u64(head + kMmapPtrAt) == 0 || fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  void *want = reinterpret_cast<void *>(load_u64(head + kMmapPtrAt));
  uint64_t data_offset = load_u64(head + kDataOffsetAt);
  uint64_t data_size = load_u64(head + kDataSizeAt);
  // The region always starts 32 bytes into the mapping; never map past the
  // file's end (touching such pages would raise SIGBUS).
  uint64_t file_size = static_cast<uint64_t>(st.st_size);
  if (data_offset != kMappedHeaderSize || data_size < kMinRegionSize ||
      file_size < kMappedHeaderSize || data_size > file_size - kMappedHeaderSize) {
    close(fd);
    return nullptr;
  }
  const uint64_t len = data_offset + data_size;
  void *m = mmap(want, len, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (m == MAP_FAILED) {
    perror("mmap()");
    close(fd);
    return nullptr;
  }
  close(fd);
  unsigned char *data = static_cast<unsigned char *>(m) + kMappedHeaderSize;
  if (m != want || !restored_region_is_sound(data, data_size)) {
    unmap(m, len);
    return nullptr;
  }
  *release = mmapdumpfile_free;
  return data;
}

void mmapdumpfile_free(void *region) {
  if (region == nullptr) return;
  unsigned char *map = static_cast<unsigned char *>(region) - kMappedHeaderSize;
  unmap(map, load_u64(map + kDataOffsetAt) + load_u64(map + kDataSizeAt));
}
