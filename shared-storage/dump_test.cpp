#include "tavo.h"

#include "shared-storage/dump_format.h"
#include "shared-storage/dump_key.h"
#include "shared-storage/mapped_release.h"
#include "shared-storage/region_layout.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using tavo::kDumpKey;
using tavo::load_u64;
using tavo::store_u64;
using Bytes = std::vector<unsigned char>;

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const Bytes &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Page-aligned memory for regions, so that pointers in a region and in its
// twin share their low 12 bits (the case the scan's look-back is for).
struct Pages {
  explicit Pages(size_t n)
      : size(n), p(static_cast<unsigned char *>(aligned_alloc(4096, (n + 4095) & ~size_t{4095}))) {
    memset(p, 0, n);
  }
  ~Pages() { free(p); }
  size_t size;
  unsigned char *p;
};

// A list node stored unaligned in a region: next (8 bytes) and value (4).
constexpr uint32_t kNodeSize = 12;
void *node_next(const void *n) { return reinterpret_cast<void *>(load_u64(static_cast<const unsigned char *>(n))); }
uint32_t node_value(const void *n) { return tavo::load_u32(static_cast<const unsigned char *>(n) + 8); }

// Prepares region and builds a pointer table of two slots and a list of
// three nodes with values first, first+1, first+2; slot 0 holds the head.
void build_list(unsigned char *r, uint64_t size, uint32_t first = 1) {
  ASSERT_EQ(brp_malloc_init2(r, size), 0);
  ASSERT_EQ(brp_make_pointers_table(r, 2), 0);
  unsigned char *nodes[3];
  for (auto &n : nodes) n = static_cast<unsigned char *>(brp_calloc(r, 1, kNodeSize));
  for (int i = 0; i < 3; ++i) {
    store_u64(nodes[i], i < 2 ? reinterpret_cast<uintptr_t>(nodes[i + 1]) : 0);
    tavo::store_u32(nodes[i] + 8, first + i);
  }
  brp_set_pointer_to_number(r, 0, nodes[0]);
}

// Walks the list of a restored region: every node lies inside it and the
// values follow each other. Returns the number of nodes found.
int walk_list(const void *region, uint32_t first = 1) {
  const unsigned char *r = static_cast<const unsigned char *>(region);
  uint64_t size = brp_get_region_size(region);
  int count = 0;
  for (const void *n = brp_get_pointer_with_number(region, 0); n != nullptr; n = node_next(n)) {
    const unsigned char *b = static_cast<const unsigned char *>(n);
    if (b < r + tavo::kFirstData || b + kNodeSize > r + size) return -1;
    if (node_value(n) != first + static_cast<uint32_t>(count)) return -1;
    if (++count > 3) return -1;
  }
  return count;
}

struct Record {
  uint64_t field, target;
  bool operator==(const Record &) const = default;
};

struct ParsedDump {
  uint64_t size = 0, count = 0;
  uint32_t checksum = 0;
  std::vector<Record> records;
};

ParsedDump parse(const Bytes &f) {
  ParsedDump d;
  d.size = load_u64(&f[1]);
  d.checksum = tavo::load_u32(&f[9]);
  d.count = load_u64(&f[13]);
  for (uint64_t i = 0; i < d.count; ++i) {
    d.records.push_back({load_u64(&f[21 + 16 * i]), load_u64(&f[29 + 16 * i])});
  }
  return d;
}

// A dump file made by hand from a plain image and records.
Bytes make_dump(const Bytes &plain, const std::vector<Record> &records, uint8_t key = kDumpKey) {
  Bytes f(21 + 16 * records.size() + plain.size());
  f[0] = 28;
  store_u64(&f[1], plain.size());
  tavo::store_u32(&f[9], tavo::dump_checksum(0, plain.data(), plain.size()));
  store_u64(&f[13], records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    store_u64(&f[21 + 16 * i], records[i].field);
    store_u64(&f[29 + 16 * i], records[i].target);
  }
  uint8_t m1 = 0, m2 = 0;
  tavo::scramble(plain.data(), &f[21 + 16 * records.size()], plain.size(), key, &m1, &m2);
  return f;
}

class DumpTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavo-dump-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  std::string path(const char *name) { return dir_ + "/" + name; }

  // Dumps a list region of size bytes (and its twin) to path("dump").
  std::string dump_list(uint64_t size = 4096, uint32_t first = 1) {
    Pages a(size), b(size);
    build_list(a.p, size, first);
    build_list(b.p, size, first);
    EXPECT_EQ(brp_dump_area(a.p, b.p, path("dump").c_str(), kDumpKey), 0);
    return path("dump");
  }

  std::string dir_;
};

// The byte-wise table CRC the format is defined by.
uint32_t reference_crc(const unsigned char *p, size_t n) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[(crc >> 24) ^ p[i]];
  return crc;
}

TEST(DumpFormat, ChecksumMatchesTheTableDefinition) {
  const unsigned char check[] = "123456789";
  EXPECT_EQ(tavo::dump_checksum(0, check, 9), 0x89A1897Fu);
  std::mt19937 rng(7);
  Bytes data(100003);
  for (auto &c : data) c = static_cast<unsigned char>(rng());
  EXPECT_EQ(tavo::dump_checksum(0, data.data(), data.size()),
            reference_crc(data.data(), data.size()));
  uint32_t part = tavo::dump_checksum(0, data.data(), 777);
  EXPECT_EQ(tavo::dump_checksum(part, data.data() + 777, data.size() - 777),
            reference_crc(data.data(), data.size()));
}

TEST(DumpFormat, UnscrambleInvertsScrambleAtEveryLength) {
  std::mt19937 rng(11);
  for (size_t n : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 9,
                   200003}) {
    SCOPED_TRACE(n);
    Bytes plain(n);
    for (auto &c : plain) c = static_cast<unsigned char>(rng());
    // The definition: each byte mixed with the two scrambled bytes before it.
    Bytes s(n);
    for (size_t i = 0; i < n; ++i) {
      s[i] = plain[i] ^ kDumpKey ^ (i >= 1 ? s[i - 1] : 0) ^ (i >= 2 ? s[i - 2] : 0);
    }
    Bytes mine(n);
    uint8_t m1 = 0, m2 = 0;
    size_t half = n / 3;  // scrambled in two pieces
    tavo::scramble(plain.data(), mine.data(), half, kDumpKey, &m1, &m2);
    tavo::scramble(plain.data() + half, mine.data() + half, n - half, kDumpKey, &m1, &m2);
    EXPECT_EQ(mine, s);
    EXPECT_EQ(tavo::unscramble_and_checksum(s.data(), n, kDumpKey),
              reference_crc(plain.data(), n));
    EXPECT_EQ(s, plain);
  }
}

TEST_F(DumpTest, ListRegionRoundTrip) {
  const uint64_t size = 4096;
  Pages a(size), b(size);
  build_list(a.p, size);
  build_list(b.p, size);
  Bytes a_before(a.p, a.p + size), b_before(b.p, b.p + size);
  ASSERT_EQ(brp_dump_area(a.p, b.p, path("dump").c_str(), kDumpKey), 0);
  EXPECT_EQ(Bytes(a.p, a.p + size), a_before);  // neither region changes
  EXPECT_EQ(Bytes(b.p, b.p + size), b_before);

  Bytes file = read_file(path("dump"));
  ParsedDump d = parse(file);
  EXPECT_EQ(file[0], 28);
  EXPECT_EQ(d.size, size);
  EXPECT_EQ(d.checksum, reference_crc(a.p, size));
  EXPECT_EQ(file.size(), 21 + 16 * d.count + size);
  // next_elem, pointers_table, slot 0 and the two next fields, in order.
  auto target = [&](const void *p) { return static_cast<const unsigned char *>(p) - a.p; };
  const unsigned char *table = reinterpret_cast<unsigned char *>(load_u64(a.p + 24));
  const void *n1 = brp_get_pointer_with_number(a.p, 0);
  const void *n2 = node_next(n1);
  std::vector<Record> want = {
      {16, load_u64(a.p + 16) - reinterpret_cast<uintptr_t>(a.p)},
      {24, static_cast<uint64_t>(target(table))},
      {static_cast<uint64_t>(target(table)), static_cast<uint64_t>(target(n1))},
      {static_cast<uint64_t>(target(n1)), static_cast<uint64_t>(target(n2))},
      {static_cast<uint64_t>(target(n2)), static_cast<uint64_t>(target(node_next(n2)))},
  };
  EXPECT_EQ(d.records, want);

  // Dumping again gives the same file.
  ASSERT_EQ(brp_dump_area(a.p, b.p, path("again").c_str(), kDumpKey), 0);
  EXPECT_EQ(read_file(path("again")), file);

  void *restored = brp_restore_dump(path("dump").c_str(), kDumpKey);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(walk_list(restored), 3);
  // A restored region is a prepared region in use: it takes more blocks.
  EXPECT_NE(brp_malloc(restored, 100), nullptr);
  free(restored);

  EXPECT_EQ(brp_restore_dump(path("dump").c_str(), kDumpKey ^ 1), nullptr);  // other key
}

TEST_F(DumpTest, WhatTheTwinScanRecords) {
  const uint64_t size = 400;
  Pages a(size), b(size);
  static int outside;
  for (Pages *p : {&a, &b}) {
    brp_malloc_init2(p->p, size);
    ASSERT_NE(brp_malloc(p->p, size - 67), nullptr);  // one block over all of it
    store_u64(p->p + 67, reinterpret_cast<uintptr_t>(&outside));     // same in both
    store_u64(p->p + 392, reinterpret_cast<uintptr_t>(p->p + 100));  // the last 8 bytes
    p->p[200] = p == &a ? 1 : 2;  // a differing data byte that is no pointer
  }
  ASSERT_EQ(brp_dump_area(a.p, b.p, path("dump").c_str(), kDumpKey), 0);
  EXPECT_EQ(parse(read_file(path("dump"))).records,
            (std::vector<Record>{{16, 56}, {392, 100}}));
  unsigned char *r = static_cast<unsigned char *>(brp_restore_dump(path("dump").c_str(), kDumpKey));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(load_u64(r + 67), reinterpret_cast<uintptr_t>(&outside));
  EXPECT_EQ(load_u64(r + 392), reinterpret_cast<uintptr_t>(r + 100));
  free(r);

  // A twin identical to the region has no differing bytes: no records.
  ASSERT_EQ(brp_dump_area(a.p, a.p, path("same").c_str(), kDumpKey), 0);
  EXPECT_EQ(parse(read_file(path("same"))).count, 0u);
}

// Regions at 0x200000000000 and 0x300000000000 (clear of the sanitizer's
// shadow memory): their pointers differ first in their sixth byte,
// so the scan must look five bytes back to find where each field starts.
TEST_F(DumpTest, LookBackFindsPointersWithEqualLowBytes) {
  const size_t size = 4096;
  void *at[2] = {reinterpret_cast<void *>(uintptr_t{0x200000000000}),
                 reinterpret_cast<void *>(uintptr_t{0x300000000000})};
  unsigned char *m[2];
  for (int i = 0; i < 2; ++i) {
    void *p = mmap(at[i], size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED || p != at[i]) {
      if (p != MAP_FAILED) munmap(p, size);
      if (i == 1) munmap(m[0], size);
      GTEST_SKIP() << "fixed test addresses not available";
    }
    m[i] = static_cast<unsigned char *>(p);
    build_list(m[i], size);
  }
  ASSERT_EQ(brp_dump_area(m[0], m[1], path("dump").c_str(), kDumpKey), 0);
  EXPECT_EQ(parse(read_file(path("dump"))).count, 5u);
  void *restored = brp_restore_dump(path("dump").c_str(), kDumpKey);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(walk_list(restored), 3);
  free(restored);
  for (unsigned char *p : m) munmap(p, size);
}

TEST_F(DumpTest, UnpreparedRegionOrUncreatableFile) {
  Pages raw(400), twin(400);
  EXPECT_EQ(brp_dump_area(raw.p, twin.p, path("none").c_str(), kDumpKey), 0);
  EXPECT_FALSE(exists(path("none")));
  build_list(raw.p, 400);
  EXPECT_EQ(brp_dump_area(raw.p, raw.p, path("no/such/dir").c_str(), kDumpKey), -1);

  // A write that fails (file size limit) gives -1 and leaves no file.
  std::string big = path("big");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(brp_dump_area(raw.p, raw.p, big.c_str(), kDumpKey) == -1 && !exists(big) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DumpTest, DamagedDumpsAreRefused) {
  Bytes good = read_file(dump_list());
  ParsedDump d = parse(good);
  const uint64_t image = 21 + 16 * d.count;
  ASSERT_GT(d.count, 2u);
  auto edit = [&](auto change) {
    Bytes f = good;
    change(f);
    return f;
  };
  // A plain image with a valid checksum but an unsound header.
  Pages plain(4096);
  build_list(plain.p, 4096);
  Bytes img(plain.p, plain.p + 4096);
  Bytes too_big = img;
  store_u64(&too_big[8], 8192);  // region_size beyond the image
  struct Case {
    const char *name;
    Bytes file;
  };
  const Case cases[] = {
      {"wrong tag", edit([](Bytes &f) { f[0] = 27; })},
      {"size 0", edit([](Bytes &f) { store_u64(&f[1], 0); })},
      {"checksum 0", edit([](Bytes &f) { tavo::store_u32(&f[9], 0); })},
      {"short header", Bytes(good.begin(), good.begin() + 15)},
      {"no image", edit([](Bytes &f) {
         store_u64(&f[13], 0);
         f.resize(21);
       })},
      {"truncated image", Bytes(good.begin(), good.begin() + image + 2000)},
      {"damaged image", edit([&](Bytes &f) { f[image + 3000] ^= 0x10; })},
      {"record list cut", Bytes(good.begin(), good.begin() + 21 + 24)},
      {"count one too many", edit([&](Bytes &f) { store_u64(&f[13], d.count + 1); })},
      {"field outside", edit([&](Bytes &f) { store_u64(&f[21 + 32], 4096 - 4); })},
      {"target outside", edit([&](Bytes &f) { store_u64(&f[21 + 40], 4096); })},
      {"huge count", edit([&](Bytes &f) { store_u64(&f[13], ~uint64_t{0} / 8); })},
      // Sizes the file cannot hold are refused before anything of that
      // size is allocated, filled or created on disk.
      {"size beyond the file", edit([](Bytes &f) { store_u64(&f[1], uint64_t{1} << 30); })},
      {"size 2^31", edit([](Bytes &f) { store_u64(&f[1], uint64_t{1} << 31); })},
      {"size of 8 TiB", edit([](Bytes &f) { store_u64(&f[1], uint64_t{1} << 43); })},
      {"region_size beyond the image", make_dump(too_big, d.records)},
      {"pointer table not relocated", make_dump(img, {})},
  };
  // An older preparation at the target must not survive a failed one.
  std::string mapped = path("mapped");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("bad"), c.file);
    EXPECT_EQ(brp_restore_dump(path("bad").c_str(), kDumpKey), nullptr);
    ASSERT_EQ(brp_create_mmap_dump(path("dump").c_str(), mapped.c_str()), 0);
    EXPECT_EQ(brp_create_mmap_dump(path("bad").c_str(), mapped.c_str()), -1);
    EXPECT_FALSE(exists(mapped));
    void (*release)(void *) = nullptr;
    EXPECT_EQ(brp_restore_mmap_dump(mapped.c_str(), &release), nullptr);
  }
  EXPECT_EQ(brp_restore_dump(path("missing").c_str(), kDumpKey), nullptr);
  // The hand-made dump is sound when its header is.
  write_file(path("hand"), make_dump(img, d.records));
  void *r = brp_restore_dump(path("hand").c_str(), kDumpKey);
  EXPECT_EQ(walk_list(r), 3);
  free(r);
}

// Number of mappings of this process.
int mapping_count() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);) ++n;
  return n;
}

TEST_F(DumpTest, PreparedFileLayoutAndMappedRestore) {
  std::string mapped = path("mapped");
  ASSERT_EQ(brp_create_mmap_dump(dump_list().c_str(), mapped.c_str()), 0);
  Bytes f = read_file(mapped);
  ASSERT_EQ(f.size(), 32u + 4096);
  EXPECT_EQ(tavo::load_u32(&f[0]), 28u);
  uint64_t at = load_u64(&f[8]);
  EXPECT_NE(at, 0u);
  EXPECT_EQ(load_u64(&f[16]), 32u);
  EXPECT_EQ(load_u64(&f[24]), 4096u);
  EXPECT_FALSE(exists(mapped + ".tmp." + std::to_string(getpid())));

  // The recorded address was unmapped again, so it is free here too.
  void (*release)(void *) = nullptr;
  void *region = brp_restore_mmap_dump(mapped.c_str(), &release);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(region), at + 32);
  EXPECT_EQ(release, &mmapdumpfile_free);
  EXPECT_EQ(walk_list(region), 3);
  EXPECT_NE(brp_malloc(region, 10), nullptr);  // private: the file is unchanged
  EXPECT_EQ(read_file(mapped), f);

  // Preparing again over the file in use leaves this mapping's bytes alone.
  ASSERT_EQ(brp_create_mmap_dump(dump_list(4096, 50).c_str(), mapped.c_str()), 0);
  EXPECT_EQ(walk_list(region), 3);
  release(region);

  // While the recorded address is taken, the restore fails and undoes its
  // mapping.
  f = read_file(mapped);
  void *taken = mmap(reinterpret_cast<void *>(load_u64(&f[8])), 4096, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_NE(taken, MAP_FAILED);
  int before = mapping_count();
  release = nullptr;
  EXPECT_EQ(brp_restore_mmap_dump(mapped.c_str(), &release), nullptr);
  EXPECT_EQ(release, nullptr);
  EXPECT_EQ(mapping_count(), before);
  munmap(taken, 4096);
  region = brp_restore_mmap_dump(mapped.c_str(), &release);
  EXPECT_EQ(walk_list(region, 50), 3);
  release(region);
}

TEST_F(DumpTest, DamagedPreparedFilesAreRefused) {
  std::string mapped = path("mapped");
  ASSERT_EQ(brp_create_mmap_dump(dump_list().c_str(), mapped.c_str()), 0);
  Bytes good = read_file(mapped);
  auto edit = [&](auto change) {
    Bytes f = good;
    change(f);
    return f;
  };
  struct Case {
    const char *name;
    Bytes file;
  };
  const Case cases[] = {
      {"31 bytes", Bytes(good.begin(), good.begin() + 31)},
      {"wrong tag", edit([](Bytes &f) { f[0] = 29; })},
      {"mmap_ptr 0", edit([](Bytes &f) { store_u64(&f[8], 0); })},
      {"shorter than its data", Bytes(good.begin(), good.end() - 1)},
      {"data size past the end", edit([](Bytes &f) { store_u64(&f[24], 1u << 20); })},
      {"data size wraps", edit([](Bytes &f) { store_u64(&f[24], ~uint64_t{0} - 8); })},
      {"data offset not 32", edit([](Bytes &f) { store_u64(&f[16], 0); })},
      {"region header damaged", edit([](Bytes &f) { f[32 + 4] ^= 1; })},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("bad"), c.file);
    void (*release)(void *) = nullptr;
    EXPECT_EQ(brp_restore_mmap_dump(path("bad").c_str(), &release), nullptr);
    EXPECT_EQ(release, nullptr);
  }
  void (*release)(void *) = nullptr;
  EXPECT_EQ(brp_restore_mmap_dump(path("missing").c_str(), &release), nullptr);
}

TEST_F(DumpTest, PreparationReportsTheFailedOpen) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(brp_create_mmap_dump(dump_list().c_str(), path("no/dir/mapped").c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "open(dumpfile, O_CREAT | O_RDWR, 0644): ", 0),
            0u);
  EXPECT_EQ(brp_create_mmap_dump(path("missing").c_str(), path("mapped").c_str()), -1);
}

// The loaders' situation: the dump and its prepared form are read by a
// process other than the one that wrote them.
TEST_F(DumpTest, RestoresInAChildProcess) {
  std::string dump = dump_list(1 << 16);
  std::string mapped = path("mapped");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (brp_create_mmap_dump(dump.c_str(), mapped.c_str()) != 0) _exit(1);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    void *heap = brp_restore_dump(dump.c_str(), kDumpKey);
    if (walk_list(heap) != 3) _exit(2);
    free(heap);
    void (*release)(void *) = nullptr;
    void *region = brp_restore_mmap_dump(mapped.c_str(), &release);
    if (region == nullptr || release == nullptr) _exit(3);
    if (walk_list(region) != 3) _exit(4);
    if (brp_get_region_size(region) != (1 << 16)) _exit(5);
    release(region);
    _exit(0);
  }
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DumpTest, StatWrap) {
  struct stat st;
  EXPECT_EQ(stat_wrap(dump_list().c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), read_file(path("dump")).size());
  EXPECT_EQ(stat_wrap(path("missing").c_str(), &st), -1);
}

}  // namespace
