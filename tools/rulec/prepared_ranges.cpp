// Reserving the ranges of prepared dumps (see prepared_ranges.h).
#include "tools/rulec/prepared_ranges.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace rulec {
namespace {

// Prepared dump header fields, by offset (little-endian, as written on
// this machine).
constexpr size_t kHeaderSize = 32;
constexpr size_t kMmapPtrAt = 8;
constexpr size_t kDataOffsetAt = 16;
constexpr size_t kDataSizeAt = 24;

// Copies the value because a byte array gives no alignment guarantee for a direct 64-bit read.
uint64_t field(const unsigned char *head, size_t at) {
  uint64_t v;
  std::memcpy(&v, head + at, sizeof v);
  return v;
}

}  // namespace

PreparedRanges::~PreparedRanges() {
  for (const auto &[at, len] : ranges_) munmap(at, len);
}

void PreparedRanges::reserve(const std::string &path) {
  unsigned char head[kHeaderSize];
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got = fd >= 0 ? read(fd, head, sizeof head) : -1;
  if (fd >= 0) close(fd);
  // Covers a failed open, a failed read and a file shorter than the header.
  if (got != static_cast<ssize_t>(sizeof head))
    throw std::runtime_error(path + ": prepared dump header cannot be read");
  uint64_t at = field(head, kMmapPtrAt);
  uint64_t len = field(head, kDataOffsetAt) + field(head, kDataSizeAt);
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5032 bytes become 8192.
  len = (len + page - 1) / page * page;
  void *want = reinterpret_cast<void *>(at);
  // MAP_FIXED_NOREPLACE fails on an occupied range instead of replacing what is mapped there.
  void *got_at = mmap(want, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE,
                      -1, 0);
  // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint and may map
  // elsewhere, so the result is compared too and a misplaced mapping is undone.
  if (got_at == MAP_FAILED || got_at != want) {
    if (got_at != MAP_FAILED) munmap(got_at, len);
    throw std::runtime_error(path + ": the address range the prepared dump records cannot be kept for it");
  }
  // Stores the rounded length, which the destructor passes to munmap.
  ranges_.emplace_back(want, len);
}

}  // namespace rulec
