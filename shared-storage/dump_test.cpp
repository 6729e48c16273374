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

#include <algorithm>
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

// ---- A second implementation of the dump file format -------------------
// Written from the format's tables alone, sharing no code with the library,
// so that a misreading of the format shows up as a disagreement instead of
// being shared by writer and reader.

// The byte-wise table CRC the format is defined by: polynomial 0x04C11DB7,
// initial value 0, most significant bit first, no reflection, no final
// inversion.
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

// Bytes 0 and 1 are only keyed; every later byte is also mixed with the two
// scrambled bytes before it.
Bytes reference_scramble(const Bytes &o, uint8_t k) {
  Bytes s(o.size());
  for (size_t i = 0; i < o.size(); ++i) {
    s[i] = static_cast<unsigned char>(o[i] ^ k);
    if (i >= 2) s[i] ^= static_cast<unsigned char>(s[i - 1] ^ s[i - 2]);
  }
  return s;
}

// From the last byte to the first, so that bytes i-1 and i-2 are still
// scrambled when byte i is restored.
Bytes reference_unscramble(Bytes s, uint8_t k) {
  for (size_t i = s.size(); i-- > 0;) {
    s[i] ^= k;
    if (i >= 2) s[i] ^= static_cast<unsigned char>(s[i - 1] ^ s[i - 2]);
  }
  return s;
}

void put_le(Bytes &f, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) f.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint64_t get_le(const Bytes &f, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | f.at(at + static_cast<size_t>(i));
  return v;
}

// A dump file built byte by byte: tag, S, checksum of the plain bytes, P,
// the records, the scrambled image.
Bytes make_dump(const Bytes &plain, const std::vector<Record> &records, uint8_t key = kDumpKey) {
  Bytes f;
  f.push_back(28);
  put_le(f, plain.size(), 8);
  put_le(f, reference_crc(plain.data(), plain.size()), 4);
  put_le(f, records.size(), 8);
  for (const Record &r : records) {
    put_le(f, r.field, 8);
    put_le(f, r.target, 8);
  }
  Bytes image = reference_scramble(plain, key);
  f.insert(f.end(), image.begin(), image.end());
  return f;
}

// Reads a dump file as the format describes it. False for a wrong tag, a
// short file or a checksum that does not match the unscrambled image.
bool read_dump(const Bytes &f, uint8_t key, Bytes *plain, std::vector<Record> *records) {
  if (f.size() < 21 || f[0] != 28) return false;
  const uint64_t size = get_le(f, 1, 8), count = get_le(f, 13, 8);
  const uint32_t crc = static_cast<uint32_t>(get_le(f, 9, 4));
  if (f.size() != 21 + 16 * count + size) return false;
  records->clear();
  for (uint64_t i = 0; i < count; ++i) {
    records->push_back({get_le(f, 21 + 16 * i, 8), get_le(f, 29 + 16 * i, 8)});
  }
  *plain = reference_unscramble(Bytes(f.begin() + static_cast<long>(21 + 16 * count), f.end()), key);
  return reference_crc(plain->data(), plain->size()) == crc;
}

// The pointer fields of a region made by build_list, found from what it
// built rather than by comparing twins: the header's next_elem and
// pointers_table, slot 0 of the table, and the next field of every node
// but the last. In ascending field order, as the format requires.
std::vector<Record> list_pointer_fields(const unsigned char *r) {
  const uint64_t base = reinterpret_cast<uintptr_t>(r);
  std::vector<Record> out;
  auto add_field = [&](uint64_t field) {
    uint64_t v = load_u64(r + field);
    if (v != 0) out.push_back({field, v - base});
  };
  add_field(16);  // next_elem
  add_field(24);  // pointers_table
  add_field(load_u64(r + 24) - base);  // slot 0: the list's head
  for (uint64_t n = load_u64(load_u64(r + 24) - base + r); load_u64(n - base + r) != 0;
       n = load_u64(n - base + r)) {
    add_field(n - base);
  }
  std::sort(out.begin(), out.end(), [](const Record &a, const Record &b) { return a.field < b.field; });
  return out;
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

// Worked out by hand from the definition, key 0xA5 (the system's key):
//   'T' 0x54 ^ A5 = F1;  'a' 0x61 ^ A5 = C4 (byte 1: keyed only);
//   'v' 0x76 ^ A5 ^ C4 ^ F1 = E6;  'o' 0x6F ^ A5 ^ E6 ^ C4 = E8; ...
TEST(DumpFormat, ScramblingMatchesAVectorWorkedOutByHand) {
  EXPECT_EQ(kDumpKey, 0xA5);  // part of the file format: every producer uses it
  const Bytes plain = {'T', 'a', 'v', 'o', ' ', 'd', 'u', 'm', 'p', ' ', '2', '.', '0'};
  const Bytes scrambled = {0xF1, 0xC4, 0xE6, 0xE8, 0x8B, 0xA2, 0xF9,
                           0x93, 0xBF, 0xA9, 0x81, 0xA3, 0xB7};
  EXPECT_EQ(reference_scramble(plain, 0xA5), scrambled);  // the test's own codec agrees
  // Whole, and in pieces that split the image at every place up to byte 3.
  for (size_t cut : {0, 1, 2, 3, 13}) {
    SCOPED_TRACE(cut);
    Bytes mine(plain.size());
    tavo::ScrambleState st = {.prev1 = 0, .prev2 = 0, .position = 0};
    tavo::scramble(plain.data(), mine.data(), cut, 0xA5, &st);
    tavo::scramble(plain.data() + cut, mine.data() + cut, plain.size() - cut, 0xA5, &st);
    EXPECT_EQ(mine, scrambled);
  }
  Bytes back = scrambled;
  EXPECT_EQ(tavo::unscramble_and_checksum(back.data(), back.size(), 0xA5),
            reference_crc(plain.data(), plain.size()));
  EXPECT_EQ(back, plain);
}

// Lengths around the word and chunk sizes of the library's passes, against
// the test's own byte-wise codec.
TEST(DumpFormat, ScramblingAgreesWithTheDefinitionAtEveryLength) {
  std::mt19937 rng(11);
  for (size_t n : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 9,
                   200003}) {
    SCOPED_TRACE(n);
    Bytes plain(n);
    for (auto &c : plain) c = static_cast<unsigned char>(rng());
    const Bytes s = reference_scramble(plain, kDumpKey);
    Bytes mine(n);
    tavo::ScrambleState st = {.prev1 = 0, .prev2 = 0, .position = 0};
    size_t third = n / 3;  // scrambled in two pieces
    tavo::scramble(plain.data(), mine.data(), third, kDumpKey, &st);
    tavo::scramble(plain.data() + third, mine.data() + third, n - third, kDumpKey, &st);
    EXPECT_EQ(mine, s);
    Bytes back = s;
    EXPECT_EQ(tavo::unscramble_and_checksum(back.data(), n, kDumpKey),
              reference_crc(plain.data(), n));
    EXPECT_EQ(back, plain);
    EXPECT_EQ(reference_unscramble(s, kDumpKey), plain);
    if (third >= 2) {  // unscrambled in two pieces
      Bytes pieces = s;
      tavo::UnscrambleState us = {.prev1 = 0, .prev2 = 0, .crc = 0, .position = 0};
      tavo::unscramble_piece(pieces.data(), third, kDumpKey, &us);
      tavo::unscramble_piece(pieces.data() + third, n - third, kDumpKey, &us);
      EXPECT_EQ(pieces, plain);
      EXPECT_EQ(us.crc, reference_crc(plain.data(), n));
    }
  }
}

// A dump written by another conforming writer restores (in both forms) and
// walks; a dump written by the library reads back in another conforming
// reader with the region's bytes and its pointer fields.
TEST_F(DumpTest, InteroperatesWithASecondImplementationOfTheFormat) {
  Pages a(4096), b(4096);
  build_list(a.p, 4096);
  build_list(b.p, 4096);
  const std::vector<Record> fields = list_pointer_fields(a.p);
  ASSERT_EQ(fields.size(), 5u);
  const Bytes original(a.p, a.p + 4096);

  write_file(path("theirs"), make_dump(original, fields));
  void *r = brp_restore_dump(path("theirs").c_str(), kDumpKey);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(walk_list(r), 3);
  free(r);
  ASSERT_EQ(brp_create_mmap_dump(path("theirs").c_str(), path("mapped").c_str()), 0);
  void (*release)(void *) = nullptr;
  void *m = brp_restore_mmap_dump(path("mapped").c_str(), &release);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(walk_list(m), 3);
  release(m);

  ASSERT_EQ(brp_dump_area(a.p, b.p, path("ours").c_str(), kDumpKey), 0);
  Bytes plain;
  std::vector<Record> records;
  ASSERT_TRUE(read_dump(read_file(path("ours")), kDumpKey, &plain, &records));
  EXPECT_EQ(plain, original);
  EXPECT_EQ(records, fields);
  // Byte for byte what the second writer makes of the same region.
  EXPECT_EQ(read_file(path("ours")), make_dump(original, fields));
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

// A region much larger than one read of the restore, with pointer records
// everywhere: one across the boundary of two reads, one listed out of
// order and two writing the same field (the later one wins), restores to
// the plain bytes with every record applied in file order.
TEST_F(DumpTest, LargeRegionRestoresWithEveryRecordApplied) {
  const uint64_t size = 3 * 1024 * 1024 + 77;
  Pages a(size);
  build_list(a.p, size);
  std::mt19937 rng(5);
  for (uint64_t i = 4096; i < size; ++i) a.p[i] = static_cast<unsigned char>(rng());
  const Bytes original(a.p, a.p + size);
  std::vector<Record> records = list_pointer_fields(a.p);
  for (uint64_t field = 8192; field + 8 <= size; field += 4099) records.push_back({field, field / 2});
  records.push_back({256 * 1024 - 4, 24});      // across the first two reads
  records.push_back({size - 8, 100});            // the last field
  records.push_back({5000, 6000});               // out of order
  records.push_back({5000, 7000});               // again: the later one wins
  write_file(path("large"), make_dump(original, records));

  unsigned char *r = static_cast<unsigned char *>(brp_restore_dump(path("large").c_str(), kDumpKey));
  ASSERT_NE(r, nullptr);
  Bytes want = original;
  for (const Record &rec : records) {
    store_u64(want.data() + rec.field, reinterpret_cast<uintptr_t>(r) + rec.target);
  }
  EXPECT_TRUE(Bytes(r, r + size) == want);
  EXPECT_EQ(walk_list(r), 3);
  free(r);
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
