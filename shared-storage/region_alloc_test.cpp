/*
 * Drives the region allocator through its public calls, then reads the region's own bytes back and
 * compares them with values worked out by hand. A test puts a region in a heap buffer, prepares
 * it, allocates and frees, and checks the chain of blocks, next_elem and the header counters. The
 * arithmetic rests on two sizes: the first block header is at offset 56 and a block header takes
 * 11 bytes, so the first data address is 67 and a 400-byte region offers 333 data bytes to a
 * single block. Later tests cover the pointer table, the string and byte copies, and the refusal
 * of regions that are not prepared for algorithm 0.
 */
#include "tavo.h"

#include "shared-storage/region_layout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using tavo::load_u64;

// A region in a heap buffer, started one byte past an aligned address so that
// every header and data field is misaligned (UBSan catches direct loads).
class Region {
 public:
  // One byte more than size is reserved because r() skips the first. A nonzero fill shows which
  // bytes preparation wrote; the default zero fill leaves a region that counts as unprepared.
  explicit Region(uint64_t size, unsigned char fill = 0) : buf_(size + 1, fill) {}
  unsigned char *r() { return buf_.data() + 1; }
  // The difference is unsigned, so an address below the region would show up as a huge offset. For
  // a block's data address, subtracting 11 more gives the offset of its header.
  uint64_t off(const void *p) { return static_cast<const unsigned char *>(p) - r(); }
  uint64_t hdr(size_t field) { return load_u64(r() + field); }
  // next_elem is stored as an absolute address. The offset makes sense only after a first
  // successful allocation, since a fresh region holds 0 there.
  uint64_t next_elem_off() { return hdr(TAVO_HDR(next_elem)) - reinterpret_cast<uintptr_t>(r()); }
  // The blocks from offset 56 as "size status" pairs.
  std::vector<std::pair<uint64_t, char>> blocks() {
    std::vector<std::pair<uint64_t, char>> out;
    uint64_t size = tavo::region_size_of(r());
    // Each step follows the stored size to the next header, so a wrong size or a lost header
    // changes the whole list. Tail bytes too few to form a block do not appear.
    for (uint64_t b = tavo::kFirstBlock; tavo::block_at(r(), size, b);
         b = tavo::after_block(r(), size, b)) {
      out.emplace_back(tavo::block_size(r(), b), static_cast<char>(tavo::block_status(r(), b)));
    }
    return out;
  }

 private:
  std::vector<unsigned char> buf_;
};

using Blocks = std::vector<std::pair<uint64_t, char>>;

std::string stderr_of(void (*fn)(void *, void *), void *region, void *p) {
  // The capture has to be closed by GetCapturedStderr before another one starts, so fn runs
  // strictly between the two calls.
  testing::internal::CaptureStderr();
  fn(region, p);
  return testing::internal::GetCapturedStderr();
}

// The text %p produces depends on the C library, so expected messages use the same conversion as
// the allocator's fprintf.
std::string addr(const void *p) {
  char s[32];
  snprintf(s, sizeof s, "%p", p);
  return s;
}

TEST(RegionInit, SizeLimitsHeaderAndReinit) {
  // With 67 bytes the first data address would already be the region's end; 68 leaves exactly one
  // data byte.
  Region small(67, 0xAA);
  EXPECT_EQ(brp_malloc_init_1(small.r(), 67, 0), -1);
  EXPECT_EQ(small.r()[0], 0xAA);  // nothing written

  Region tiny(68, 0xAA);
  ASSERT_EQ(brp_malloc_init2(tiny.r(), 68), 0);
  EXPECT_EQ(brp_get_alloc_alg(tiny.r()), 0);
  EXPECT_EQ(brp_get_region_size(tiny.r()), 68u);
  EXPECT_EQ(tiny.r()[67], 0);  // the whole region was zeroed
  void *one = brp_malloc(tiny.r(), 1);
  EXPECT_EQ(tiny.off(one), 67u);
  EXPECT_EQ(tiny.blocks(), (Blocks{{1, 'U'}}));
  // Even an empty block needs a header. The only block is in use and ends at 68, so the search
  // wraps to its stop mark and gives up.
  EXPECT_EQ(brp_malloc(tiny.r(), 0), nullptr);

  // Preparing again keeps every block.
  EXPECT_EQ(brp_malloc_init3(tiny.r(), 68), 0);
  EXPECT_EQ(tiny.blocks(), (Blocks{{1, 'U'}}));

  Region other(100);
  // Preparation records the algorithm number without judging it; the guarded calls are what refuse
  // anything but 0.
  ASSERT_EQ(brp_malloc_init_1(other.r(), 100, 3), 0);
  EXPECT_EQ(brp_get_alloc_alg(other.r()), 3);
  Region raw(100);
  EXPECT_EQ(brp_get_alloc_alg(raw.r()), -1);
}

TEST(RegionAlloc, FirstAllocationLayout) {
  struct Case {
    uint64_t n;
    Blocks blocks;
    uint64_t next_elem;  // offset
  };
  // After n bytes, 333 - n remain, and a free block is written only when that is more than 11. For
  // 321 the rest is 12, so its header goes to 67 + 321 = 388; for 322 the rest is 11 and next_elem
  // returns to 56.
  const Case cases[] = {
      {322, {{322, 'U'}}, 56},             // 11 bytes left over, never a block
      {321, {{321, 'U'}, {1, 'F'}}, 388},  // 12 left: a free block of 1
      {333, {{333, 'U'}}, 56},             // fills the region
      {0, {{0, 'U'}, {322, 'F'}}, 67},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    Region reg(400);
    brp_malloc_init2(reg.r(), 400);
    void *p = brp_malloc(reg.r(), c.n);
    EXPECT_EQ(reg.off(p), 67u);
    EXPECT_EQ(reg.blocks(), c.blocks);
    EXPECT_EQ(reg.next_elem_off(), c.next_elem);
  }
  Region full(400);
  brp_malloc_init2(full.r(), 400);
  // The request exceeds 333 and fails before any block is written. next_elem stays 0, so the
  // following request is still treated as the first one.
  EXPECT_EQ(brp_malloc(full.r(), 334), nullptr);
  EXPECT_EQ(full.hdr(TAVO_HDR(next_elem)), 0u);  // still fresh
  ASSERT_NE(brp_malloc(full.r(), 333), nullptr);
  EXPECT_EQ(brp_malloc(full.r(), 0), nullptr);
  // Failed requests are counted like successful ones.
  EXPECT_EQ(full.hdr(TAVO_HDR(requested_bytes)), 334u + 333u);
  EXPECT_EQ(full.hdr(TAVO_HDR(alloc_calls)), 3u);
}

// A 400-byte region with blocks of the given sizes, the last taking the rest
// exactly, so that the next search starts again at the first block.
void fill(Region &reg, std::initializer_list<uint64_t> sizes, std::vector<void *> &out) {
  // The sizes plus 11 for each block after the first must total 333, as in 100 + 11 + 222.
  // Otherwise a free block remains at the end and next_elem does not return to 56.
  brp_malloc_init2(reg.r(), 400);
  for (uint64_t n : sizes) out.push_back(brp_malloc(reg.r(), n));
}

TEST(RegionAlloc, FreeBlockIsSplitOnlyWhenTheRestHoldsAHeader) {
  // Asking 89 of a 100-byte block leaves 11, not enough for a header and a byte, so the block
  // keeps its size of 100. Asking 88 leaves 12, which becomes a free block of 1.
  for (auto [ask, blocks] : {std::pair<uint64_t, Blocks>{89, {{100, 'U'}, {222, 'U'}}},
                             std::pair<uint64_t, Blocks>{88, {{88, 'U'}, {1, 'F'}, {222, 'U'}}},
                             std::pair<uint64_t, Blocks>{100, {{100, 'U'}, {222, 'U'}}}}) {
    SCOPED_TRACE(ask);
    Region reg(400);
    std::vector<void *> p;
    fill(reg, {100, 222}, p);
    ASSERT_EQ(reg.next_elem_off(), 56u);
    brp_free(reg.r(), p[0]);
    EXPECT_EQ(brp_malloc(reg.r(), ask), p[0]);
    EXPECT_EQ(reg.blocks(), blocks);
  }
}

TEST(RegionAlloc, SearchIsNextFit) {
  Region reg(400);
  std::vector<void *> p;
  brp_malloc_init2(reg.r(), 400);
  // Each block takes 30 + 11 = 41 bytes, so after four of them next_elem is at 56 + 164 = 220,
  // where a free block of 169 starts. Taking 10 from it leaves 169 - 10 - 11 = 148.
  for (int i = 0; i < 4; ++i) p.push_back(brp_malloc(reg.r(), 30));
  brp_free(reg.r(), p[0]);
  brp_free(reg.r(), p[2]);
  void *q = brp_malloc(reg.r(), 10);
  EXPECT_EQ(reg.off(q), 56u + 4 * 41 + 11);  // after the fourth, not the first
  EXPECT_EQ(reg.blocks(), (Blocks{{30, 'F'}, {30, 'U'}, {30, 'F'}, {30, 'U'}, {10, 'U'},
                                  {148, 'F'}}));
}

TEST(RegionAlloc, SearchMergesFreeBlocksForward) {
  Region reg(400);
  std::vector<void *> p;
  fill(reg, {30, 30, 30, 210}, p);
  ASSERT_EQ(reg.blocks(), (Blocks{{30, 'U'}, {30, 'U'}, {30, 'U'}, {210, 'U'}}));
  brp_free(reg.r(), p[0]);
  brp_free(reg.r(), p[1]);
  EXPECT_EQ(reg.blocks(), (Blocks{{30, 'F'}, {30, 'F'}, {30, 'U'}, {210, 'U'}}));  // no merge
  // The search starts at 56, finds 30 too small and absorbs the next block: 30 + 11 + 30 = 71.
  // Taking 50 leaves 71 - 50 - 11 = 10, and next_elem moves to that remainder at 56 + 11 + 50 =
  // 117.
  EXPECT_EQ(brp_malloc(reg.r(), 50), p[0]);
  EXPECT_EQ(reg.blocks(), (Blocks{{50, 'U'}, {10, 'F'}, {30, 'U'}, {210, 'U'}}));
  EXPECT_EQ(reg.next_elem_off(), 56u + 61);
}

TEST(RegionAlloc, FailedSearchAfterMergeKeepsNextElemOnABlock) {
  Region reg(400);
  std::vector<void *> p;
  fill(reg, {30, 30, 251}, p);
  brp_free(reg.r(), p[0]);
  brp_free(reg.r(), p[1]);
  ASSERT_EQ(brp_malloc(reg.r(), 30), p[0]);  // next_elem now names the second block
  brp_free(reg.r(), p[0]);
  ASSERT_EQ(reg.next_elem_off(), 56u + 41);
  // The search starts at 97, wraps to 56 and there absorbs the very block it started from. Both
  // next_elem and the stop mark must move to 56, as no header on the chain is at 97 any more. The
  // merged 71 bytes are still too few, and the merge stays although the request fails.
  EXPECT_EQ(brp_malloc(reg.r(), 100), nullptr);
  EXPECT_EQ(reg.blocks(), (Blocks{{71, 'F'}, {251, 'U'}}));
  EXPECT_EQ(reg.next_elem_off(), 56u);  // the absorbed block's header is gone
}

TEST(RegionAlloc, SearchEndsOnADamagedNextElem) {
  Region reg(400);
  std::vector<void *> p;
  fill(reg, {100, 222}, p);
  unsigned char *inside = static_cast<unsigned char *>(p[0]) + 20;
  inside[0] = 'B';  // a fake header inside a block's data, not on the chain
  inside[1] = 'R';
  // The size lies 2 bytes into a block header and the status 10 bytes in, so these stores complete
  // a header that reads as a used block of 5.
  tavo::store_u64(inside + 2, 5);
  inside[10] = 'U';
  tavo::hdr_set(reg.r(), TAVO_HDR(next_elem), reinterpret_cast<uintptr_t>(inside));
  // The stop mark would be offset 87, but the real chain has headers only at 56 and 167. The walk
  // never meets the mark again, and only the limit on wraps ends it.
  EXPECT_EQ(brp_malloc(reg.r(), 50), nullptr);
}

TEST(RegionFree, BadAddressesAreReportedAndChangeNothing) {
  Region reg(400);
  brp_malloc_init2(reg.r(), 400);
  unsigned char *a = static_cast<unsigned char *>(brp_malloc(reg.r(), 30));
  unsigned char *end = reg.r() + 400;
  struct Case {
    void *p;
    std::string message;
  };
  // A data address is judged by the 11 bytes before it. For a + 1 they start at 57, off the
  // block's marks; for offset 66 they would start at 55, before the first block; for the end they
  // start at 389, too late for a block.
  const Case cases[] = {
      {a + 1, addr(a + 1) + " is garbage\n"},
      {reg.r() + 66, addr(reg.r() + 66) + " corrupted, out of storage\n"},
      {end, addr(end) + " corrupted, out of storage\n"},            // past the end:
      {end + 4096, addr(end + 4096) + " corrupted, out of storage\n"},  // never read
  };
  for (const Case &c : cases) {
    EXPECT_EQ(stderr_of(brp_free, reg.r(), c.p), c.message);
    testing::internal::CaptureStderr();
    // Resize checks the old address before it searches, so a bad address neither takes a block nor
    // raises the counters.
    EXPECT_EQ(brp_realloc(reg.r(), c.p, 10), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  EXPECT_EQ(reg.blocks(), (Blocks{{30, 'U'}, {292, 'F'}}));
  EXPECT_EQ(stderr_of(brp_free, reg.r(), a), "");
  // The second free is recognised because the header still stands with its status F; freeing
  // changes nothing else in it.
  EXPECT_EQ(stderr_of(brp_free, reg.r(), a), addr(a) + " is freed earlier\n");
  EXPECT_EQ(stderr_of(brp_free, reg.r(), nullptr), "");
}

TEST(RegionFreeDeath, FreeNullAbortsOnABadAddress) {
  Region reg(400);
  brp_malloc_init2(reg.r(), 400);
  void *a = brp_malloc(reg.r(), 30);
  memset(a, 7, 30);
  brp_free_null(reg.r(), a);
  // The buffer outlives the block, so the data can still be read here to show that it was zeroed.
  EXPECT_EQ(static_cast<unsigned char *>(a)[29], 0);
  EXPECT_EQ(reg.blocks(), (Blocks{{30, 'F'}, {292, 'F'}}));
  // A death test runs its statement in a child process, so the abort and any writes there leave
  // this region as it was.
  EXPECT_DEATH(brp_free_null(reg.r(), a), "is freed earlier");
  EXPECT_DEATH(brp_free_null(reg.r(), static_cast<char *>(a) + 3), "is garbage");
  EXPECT_DEATH(brp_free_null(reg.r(), reg.r()), "corrupted, out of storage");
}

TEST(RegionRealloc, MovesCopiesAndFrees) {
  Region reg(400);
  brp_malloc_init2(reg.r(), 400);
  unsigned char *a = static_cast<unsigned char *>(brp_malloc(reg.r(), 100));
  for (int i = 0; i < 100; ++i) a[i] = static_cast<unsigned char>(i + 1);
  // Resize takes a new block even to shrink, while the old one is still in use. The free 222 bytes
  // after a give 40 and leave 222 - 40 - 11 = 171.
  unsigned char *b = static_cast<unsigned char *>(brp_realloc(reg.r(), a, 40));
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(b[i], i + 1);
  EXPECT_EQ(reg.blocks(), (Blocks{{100, 'F'}, {40, 'U'}, {171, 'F'}}));

  // No room: the old block stays in use.
  EXPECT_EQ(brp_realloc(reg.r(), b, 1000), nullptr);
  EXPECT_EQ(reg.blocks(), (Blocks{{100, 'F'}, {40, 'U'}, {171, 'F'}}));
  // A null address is a plain allocation.
  EXPECT_NE(brp_realloc(reg.r(), nullptr, 5), nullptr);
}

TEST(RegionRealloc, NullFormZeroFillsBothSides) {
  Region reg(400);
  brp_malloc_init2(reg.r(), 400);
  unsigned char *a = static_cast<unsigned char *>(brp_malloc(reg.r(), 20));
  memset(a, 0xEE, 20);
  unsigned char *spare = static_cast<unsigned char *>(brp_malloc(reg.r(), 60));
  brp_free(reg.r(), spare);
  memset(spare, 0x55, 60);  // stale bytes in the block the resize will take
  // next_elem is past spare; put it back so the resize reuses spare's block.
  tavo::hdr_set(reg.r(), TAVO_HDR(next_elem), reinterpret_cast<uintptr_t>(spare - 11));
  // The block found holds 0x55 throughout. It is zeroed before the 20 old bytes are copied in, so
  // bytes 20 to 59 must read 0, and the old block is zeroed before it is freed.
  unsigned char *b = static_cast<unsigned char *>(brp_realloc_null(reg.r(), a, 60));
  ASSERT_EQ(b, spare);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(b[i], i < 20 ? 0xEE : 0) << i;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a[i], 0) << i;
  EXPECT_EQ(tavo::block_status(reg.r(), reg.off(a) - 11), 'F');

  // Sizes of 2^31 or more are negative 32-bit values and find no block.
  EXPECT_EQ(brp_realloc_null(reg.r(), b, uint64_t{1} << 31), nullptr);
  EXPECT_EQ(brp_realloc_null(reg.r(), nullptr, uint64_t{1} << 31), nullptr);
  unsigned char *z = static_cast<unsigned char *>(brp_realloc_null(reg.r(), nullptr, 8));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(z[i], 0);
}

TEST(RegionCalloc, ZeroFillAnd32BitCounts) {
  Region reg(400);
  brp_malloc_init2(reg.r(), 400);
  unsigned char *stale = static_cast<unsigned char *>(brp_malloc(reg.r(), 40));
  memset(stale, 0x77, 40);
  brp_free(reg.r(), stale);
  // Next-fit would otherwise go on in the untouched space after the freed block, and the zero fill
  // would not be tested on stale bytes.
  tavo::hdr_set(reg.r(), TAVO_HDR(next_elem), reinterpret_cast<uintptr_t>(stale - 11));
  unsigned char *z = static_cast<unsigned char *>(brp_calloc(reg.r(), 10, 4));
  ASSERT_EQ(z, stale);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(z[i], 0);
  EXPECT_EQ(brp_calloc(reg.r(), 65536, 65536), nullptr);  // 2^32: wraps to 0 in 32 bits
  // 2^31 is one more than the largest signed 32-bit value, so the product is refused before the
  // search.
  EXPECT_EQ(brp_calloc(reg.r(), 1u << 31, 1), nullptr);
}

TEST(RegionPointers, TableSlotsAndBounds) {
  Region reg(400);
  brp_malloc_init2(reg.r(), 400);
  EXPECT_EQ(brp_get_pointer_with_number(reg.r(), 0), nullptr);  // no table yet
  brp_set_pointer_to_number(reg.r(), 0, reg.r());                // ignored
  ASSERT_EQ(brp_make_pointers_table(reg.r(), 4), 0);
  EXPECT_EQ(reg.hdr(TAVO_HDR(pointers_count)), 4u);
  uint64_t table = reg.hdr(TAVO_HDR(pointers_table));
  EXPECT_EQ(table - reinterpret_cast<uintptr_t>(reg.r()), 67u);
  EXPECT_EQ(brp_make_pointers_table(reg.r(), 10), 0);  // keeps the first table
  EXPECT_EQ(reg.hdr(TAVO_HDR(pointers_table)), table);
  EXPECT_EQ(reg.hdr(TAVO_HDR(pointers_count)), 4u);

  void *x = brp_malloc(reg.r(), 5);
  brp_set_pointer_to_number(reg.r(), 3, x);
  // The four 8-byte slots end at 67 + 32 = 99, which is where the header of x's block starts. A
  // write to slot 4 would overwrite it, hence the look at that block below.
  brp_set_pointer_to_number(reg.r(), 4, x);  // slot pointers_count: ignored
  EXPECT_EQ(brp_get_pointer_with_number(reg.r(), 3), x);
  EXPECT_EQ(brp_get_pointer_with_number(reg.r(), 0), nullptr);
  EXPECT_EQ(brp_get_pointer_with_number(reg.r(), 4), nullptr);
  EXPECT_EQ(reg.blocks()[1], (std::pair<uint64_t, char>{5, 'U'}));

  Region full(100);
  brp_malloc_init2(full.r(), 100);
  EXPECT_EQ(brp_make_pointers_table(full.r(), 5), 1);  // 40 bytes do not fit in 33
  EXPECT_EQ(full.hdr(TAVO_HDR(pointers_table)), 0u);
  // 2^28 slots of 8 bytes make 2^31 bytes.
  EXPECT_EQ(brp_make_pointers_table(full.r(), uint64_t{1} << 28), 1);
}

TEST(RegionCopies, StrdupStrndupDup) {
  Region reg(400);
  brp_malloc_init2(reg.r(), 400);
  char *s = brp_strdup(reg.r(), "hello");
  EXPECT_STREQ(s, "hello");
  // The stored size counts the terminator: 5 + 1 for the whole string, 3 + 1 for the cut one.
  EXPECT_EQ(tavo::block_size(reg.r(), reg.off(s) - 11), 6u);
  char *t = brp_strndup(reg.r(), "hello", 3);
  EXPECT_STREQ(t, "hel");
  EXPECT_EQ(tavo::block_size(reg.r(), reg.off(t) - 11), 4u);
  EXPECT_STREQ(brp_strndup(reg.r(), "hi", 10), "hi");
  const unsigned char raw[3] = {0, 1, 2};
  unsigned char *d = static_cast<unsigned char *>(brp_dup(reg.r(), raw, 3));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(memcmp(d, raw, 3), 0);
  // The length is refused before the source is read, so passing an array of only 3 bytes does no
  // harm.
  EXPECT_EQ(brp_dup(reg.r(), raw, uint64_t{1} << 31), nullptr);
  EXPECT_EQ(brp_strdup(reg.r(), std::string(400, 'x').c_str()), nullptr);
}

TEST(RegionGuards, UnpreparedRegionIsRefusedWithItsMessage) {
  Region raw(400);
  void *r = raw.r();
  int dummy;
  // Lambdas without captures convert to this plain pointer type. Those around void operations use
  // the comma operator to return true, leaving the message as their only check.
  struct Case {
    std::string message;
    bool (*call)(void *, void *);
  };
  // The entry for brp_get_region_size expects no message, as its guard is given none. brp_strdup
  // reports calloc because it allocates through brp_calloc.
  const Case cases[] = {
      {"malloc was used without init of array\n",
       [](void *r, void *) { return brp_malloc(r, 1) == nullptr; }},
      {"free was used without init of array\n",
       [](void *r, void *p) { return brp_free(r, p), true; }},
      {"realloc was used without init of array\n",
       [](void *r, void *p) { return brp_realloc(r, p, 1) == nullptr; }},
      {"calloc was used without init of array\n",
       [](void *r, void *) { return brp_calloc(r, 1, 1) == nullptr; }},
      {"free_null was used without init of array\n",
       [](void *r, void *p) { return brp_free_null(r, p), true; }},
      {"realloc_null was used without init of array\n",
       [](void *r, void *p) { return brp_realloc_null(r, p, 1) == nullptr; }},
      {"brp_make_pointers_table was used without init of array\n",
       [](void *r, void *) { return brp_make_pointers_table(r, 1) == 1; }},
      {"brp_get_pointer_with_number was used without init of array\n",
       [](void *r, void *) { return brp_get_pointer_with_number(r, 0) == nullptr; }},
      {"brp_set_pointer_to_number was used without init of array\n",
       [](void *r, void *p) { return brp_set_pointer_to_number(r, 0, p), true; }},
      {"", [](void *r, void *) { return brp_get_region_size(r) == 0; }},
      {"calloc was used without init of array\n",
       [](void *r, void *) { return brp_strdup(r, "x") == nullptr; }},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(c.call(r, &dummy));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  std::vector<unsigned char> zeros(401, 0);
  // The comparison starts one byte before the region and so also covers the buffer's spare byte.
  EXPECT_EQ(memcmp(raw.r() - 1, zeros.data(), zeros.size()), 0);  // nothing written

  // A prepared region of another algorithm is refused the same way.
  Region other(400);
  brp_malloc_init_1(other.r(), 400, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(brp_malloc(other.r(), 1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "malloc was used without init of array\n");
  EXPECT_EQ(brp_get_region_size(other.r()), 0u);
  // The implementation form asks only whether the region is prepared, so it still reports the size
  // that the guarded form withholds for algorithm 1.
  EXPECT_EQ(brp_get_region_size_1(other.r()), 400u);
}

}  // namespace
