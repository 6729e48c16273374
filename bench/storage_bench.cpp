// Cost of taking a dumped region into use, against the cost of just reading
// the dump file's bytes into memory (the baselines):
//   BM_ReadDumpFileExisting  read(2) of the whole file into a block that was
//                       allocated and touched before the loop: the copy from
//                       the page cache alone, the bound for a restore
//   BM_ReadDumpFile     the same into a freshly allocated block, whose page
//                       faults and zeroing a restore pays as well
//   BM_ReadDumpFileFreshHuge  the same into a fresh block advised to take
//                       huge pages, as a restore's block is: what a restore
//                       cannot avoid (zeroed pages, one copy of the file)
//   BM_RestoreDump      brp_restore_dump: read, unscramble, checksum, relocate
//   BM_RestoreMmapDump  brp_restore_mmap_dump of the prepared file at 1 MiB
//                       and 64 MiB: one private mapping, no per-pointer work
// The region is full of small linked records (24 data bytes each, the first
// 8 the address of the record before), so the dump carries one pointer
// record per block.

#include "tavo.h"

#include "shared-storage/dump_key.h"
#include "shared-storage/mapped_release.h"

#include <benchmark/benchmark.h>

#include "bench/ratio_report.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Prepares a region of size bytes and fills it with linked records.
void fill_records(unsigned char *r, uint64_t size) {
  brp_malloc_init2(r, size);
  brp_make_pointers_table(r, 1);
  void *prev = nullptr;
  uint64_t n = 0;
  for (void *rec; (rec = brp_malloc(r, 24)) != nullptr; prev = rec, ++n) {
    uint64_t fields[3] = {reinterpret_cast<uintptr_t>(prev), n, ~n};
    memcpy(rec, fields, sizeof fields);
  }
  brp_set_pointer_to_number(r, 0, prev);
}

// The dump files of both sizes, written once per run into a private folder.
struct Files {
  Files() {
    char tmpl[] = "/tmp/tavo-storage-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    dir = tmpl;
    for (uint64_t size : {1 * kMiB, 64 * kMiB}) {
      std::vector<unsigned char> a(size), b(size);
      fill_records(a.data(), size);
      fill_records(b.data(), size);
      if (brp_dump_area(a.data(), b.data(), dump(size).c_str(), tavo::kDumpKey) != 0) abort();
    }
  }
  ~Files() {
    for (uint64_t size : {1 * kMiB, 64 * kMiB}) {
      unlink(dump(size).c_str());
      unlink(mapped(size).c_str());
    }
    rmdir(dir.c_str());
  }
  std::string dump(uint64_t size) const { return dir + "/rules-" + std::to_string(size); }
  std::string mapped(uint64_t size) const { return dump(size) + "dump"; }
  std::string dir;
};

const Files &files() {
  static Files f;
  return f;
}

void BM_ReadDumpFile(benchmark::State &state) {
  const std::string path = files().dump(64 * kMiB);
  for (auto _ : state) {
    FILE *f = fopen(path.c_str(), "rb");
    fseeko(f, 0, SEEK_END);
    off_t len = ftello(f);
    fseeko(f, 0, SEEK_SET);
    void *buf = malloc(static_cast<size_t>(len));
    if (fread(buf, 1, static_cast<size_t>(len), f) != static_cast<size_t>(len)) abort();
    fclose(f);
    benchmark::DoNotOptimize(buf);
    free(buf);
  }
}
BENCHMARK(BM_ReadDumpFile)->Unit(benchmark::kMillisecond);

void BM_ReadDumpFileExisting(benchmark::State &state) {
  const std::string path = files().dump(64 * kMiB);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) abort();
  const size_t len = static_cast<size_t>(st.st_size);
  std::vector<unsigned char> buf(len, 1);  // touched: no faults in the loop
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) abort();
    for (size_t done = 0; done < len;) {
      ssize_t n = read(fd, buf.data() + done, len - done);
      if (n <= 0) abort();
      done += static_cast<size_t>(n);
    }
    close(fd);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReadDumpFileExisting)->Unit(benchmark::kMillisecond);

void BM_ReadDumpFileFreshHuge(benchmark::State &state) {
  const std::string path = files().dump(64 * kMiB);
  constexpr uintptr_t kHuge = 2 * kMiB;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) abort();
    struct stat st;
    if (fstat(fd, &st) != 0) abort();
    const size_t len = static_cast<size_t>(st.st_size);
    unsigned char *buf = static_cast<unsigned char *>(malloc(len));
    uintptr_t from = (reinterpret_cast<uintptr_t>(buf) + kHuge - 1) & ~(kHuge - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(buf) + len) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
    for (size_t done = 0; done < len;) {
      ssize_t n = read(fd, buf + done, len - done);
      if (n <= 0) abort();
      done += static_cast<size_t>(n);
    }
    close(fd);
    benchmark::DoNotOptimize(buf);
    free(buf);
  }
}
BENCHMARK(BM_ReadDumpFileFreshHuge)->Unit(benchmark::kMillisecond);

void BM_RestoreDump(benchmark::State &state) {
  const std::string path = files().dump(64 * kMiB);
  for (auto _ : state) {
    void *region = brp_restore_dump(path.c_str(), tavo::kDumpKey);
    if (region == nullptr) abort();
    benchmark::DoNotOptimize(region);
    free(region);
  }
}
BENCHMARK(BM_RestoreDump)->Unit(benchmark::kMillisecond);

void BM_RestoreMmapDump(benchmark::State &state) {
  const uint64_t size = static_cast<uint64_t>(state.range(0)) * kMiB;
  // Prepared here, just before use, so that its recorded address (free again
  // once the preparation unmapped it) is still free in this process.
  if (brp_create_mmap_dump(files().dump(size).c_str(), files().mapped(size).c_str()) != 0) {
    abort();
  }
  const std::string path = files().mapped(size);
  for (auto _ : state) {
    void (*release)(void *) = nullptr;
    void *region = brp_restore_mmap_dump(path.c_str(), &release);
    if (region == nullptr) {
      state.SkipWithError("recorded address taken");
      break;
    }
    benchmark::DoNotOptimize(brp_get_pointer_with_number(region, 0));
    release(region);
  }
}
BENCHMARK(BM_RestoreMmapDump)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  return tavo_bench::run_with_ratios(argc, argv,
                                     {{"BM_RestoreDump", "BM_ReadDumpFileExisting"},
                                      {"BM_RestoreDump", "BM_ReadDumpFileFreshHuge"},
                                      {"BM_RestoreDump", "BM_ReadDumpFile"}});
}
