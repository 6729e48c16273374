/*
 * Exercises the read-only views of a region: the block walk, the two sums, the listings and the
 * size estimate. The tests shape regions with brp_malloc_init2, brp_malloc and brp_free, then
 * compare the views with figures that follow from the 56-byte region header and the 11-byte block
 * headers. The last test leaves the memory unprepared, so the guards in front of the views answer
 * instead.
 */
#include "tavo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs call and returns what it printed. GoogleTest allows one stdout capture at a time, so call
// must not start another.
std::string stdout_of(auto call) {
  testing::internal::CaptureStdout();
  call();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// A 400-byte region, one byte past alignment, with blocks
// U F U U F U F (six of 10 bytes, the last of 207 filling the region).
struct SevenBlocks {
  SevenBlocks() {
    brp_malloc_init2(r, 400);
    for (int i = 0; i < 6; ++i) data.push_back(static_cast<unsigned char *>(brp_malloc(r, 10)));
    // Six blocks take 6 * (11 + 10) = 126 bytes after the 56-byte header and end at offset 182;
    // 400 - 182 - 11 leaves 207.
    data.push_back(static_cast<unsigned char *>(brp_malloc(r, 207)));
    for (int i : {1, 4, 6}) brp_free(r, data[i]);
  }
  unsigned char buf[401] = {};
  // Points into this object's own buf, so a copied SevenBlocks would still use the original's
  // region.
  unsigned char *r = buf + 1;
  std::vector<unsigned char *> data;
};

TEST(RegionInspect, EmptyPreparedRegion) {
  unsigned char r[400] = {};
  brp_malloc_init2(r, 400);
  uint64_t header = 0;
  EXPECT_EQ(brp_get_next_region_info(r, nullptr, &header), nullptr);
  EXPECT_EQ(header, 1u);
  // The sums read the first block without testing its "BR"; its status byte is still 0, neither
  // 'F' nor 'U'.
  EXPECT_EQ(brp_get_free(r), 0u);
  EXPECT_EQ(brp_get_inuse(r), 0u);
  EXPECT_EQ(brp_get_next_elem(r), nullptr);
  char pic[8];
  memset(pic, '#', sizeof pic);
  EXPECT_EQ(stdout_of([&] { brp_return_allocation_picture(r, pic, sizeof pic); }),
            "Incorrect data\n");
  EXPECT_EQ(pic[0], '#');
  EXPECT_EQ(stdout_of([&] { brp_return_allocation_stdout(r); }), "Incorrect data\n");
}

TEST(RegionInspect, WalkVisitsEveryBlockThenWraps) {
  SevenBlocks s;
  uint64_t header = 0;
  void *p = brp_get_next_region_info(s.r, nullptr, &header);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(p, s.data[i]);
    EXPECT_EQ(header, reinterpret_cast<uintptr_t>(s.data[i]) - 11);
    p = brp_get_next_region_info(s.r, p, &header);
  }
  EXPECT_EQ(p, s.data[0]);  // after the last block, the first again

  // The first address puts the supposed header on a zero size byte instead of 'B'; offset 60 is
  // below 67; offset 400 gives block 389, which has 11 bytes left where more than 11 are needed.
  for (const void *bad : {static_cast<const void *>(s.data[2] + 3),  // inside the data
                          static_cast<const void *>(s.r + 60),       // below the first data
                          static_cast<const void *>(s.r + 400)}) {   // past the end
    header = 0;
    EXPECT_EQ(brp_get_next_region_info(s.r, bad, &header), nullptr);
    EXPECT_EQ(header, 1u);
  }
  EXPECT_EQ(brp_get_next_elem(s.r), s.data[0] - 11);  // the fill wrapped the search
}

TEST(RegionInspect, PictureHonoursTheBufferLength) {
  SevenBlocks s;
  struct Case {
    uint64_t len;
    std::string want;
  };
  // The first status is stored before the loop tests n < len - 2, so length 8 gives six letters,
  // length 9 all seven, and length 2 still one.
  for (const Case &c : {Case{20, "UFUUFUF"}, Case{9, "UFUUFUF"}, Case{8, "UFUUFU"},
                        Case{5, "UFU"}, Case{3, "U"}, Case{2, "U"}, Case{1, ""}}) {
    SCOPED_TRACE(c.len);
    char buf[24];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(stdout_of([&] { brp_return_allocation_picture(s.r, buf, c.len); }), "");
    EXPECT_EQ(std::string(buf), c.want);
    EXPECT_EQ(buf[c.want.size() + 1], '#');  // at most len - 1 bytes used
  }
  char untouched = '#';
  brp_return_allocation_picture(s.r, &untouched, 0);
  EXPECT_EQ(untouched, '#');
}

TEST(RegionInspect, ListingAndSums) {
  unsigned char r[400] = {};
  brp_malloc_init2(r, 400);
  brp_malloc(r, 30);
  brp_free(r, brp_malloc(r, 30));
  // Headers sit at 56, 97 and 138, so the tail holds 400 - 138 - 11 = 251 bytes; DIRTY is 311 + 56
  // + 3 * 11 = 400.
  EXPECT_EQ(stdout_of([&] { EXPECT_EQ(brp_return_allocation_stdout(r), 0); }),
            "1) STATUS U SIZE 30 ST 56 DC 11\n"
            "2) STATUS F SIZE 30 ST 56 DC 11\n"
            "3) STATUS F SIZE 251 ST 56 DC 11\n"
            "----> SIZE 311 DIRTY 400\n");
  EXPECT_EQ(brp_get_free(r), 281u);
  EXPECT_EQ(brp_get_inuse(r), 30u);
  SevenBlocks s;
  EXPECT_EQ(brp_get_free(s.r), 10u + 10 + 207);
  EXPECT_EQ(brp_get_inuse(s.r), 40u);
}

TEST(RegionInspect, SummarySizeCountsEveryRequest) {
  unsigned char r[400] = {};
  brp_malloc_init2(r, 400);
  EXPECT_EQ(brp_summary_allocation_size(r), 67u);
  brp_malloc(r, 10);
  brp_malloc(r, 20);
  // 56 + 30 requested + 11 * (2 calls + 1) = 119.
  EXPECT_EQ(brp_summary_allocation_size(r), 119u);
  // The refused request still counts: 56 + 1030 + 11 * 4 = 1130.
  EXPECT_EQ(brp_malloc(r, 1000), nullptr);
  EXPECT_EQ(brp_summary_allocation_size(r), 1130u);
}

TEST(RegionInspect, GuardsRefuseUnpreparedMemory) {
  unsigned char r[400] = {};
  uint64_t header = 7;
  char buf[8] = "#######";
  struct Case {
    std::string message;
    std::function<bool()> call;
  };
  // A header still at 7 shows that the guard returned before the walk could store its 1.
  const Case cases[] = {
      {"brp_get_next_region_info was used without init of array\n",
       [&] { return brp_get_next_region_info(r, nullptr, &header) == nullptr && header == 7; }},
      {"brp_return_allocation_picture was used without init of array\n",
       [&] { return brp_return_allocation_picture(r, buf, 8), buf[0] == '#'; }},
      {"brp_get_next_elem was used without init of array\n",
       [&] { return brp_get_next_elem(r) == nullptr; }},
      {"brp_get_free was used without init of array\n", [&] { return brp_get_free(r) == 0; }},
      {"brp_get_inuse was used without init of array\n", [&] { return brp_get_inuse(r) == 0; }},
      {"brp_return_allocation_stdout was used without init of array\n",
       [&] { return brp_return_allocation_stdout(r), true; }},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    bool ok = false;
    EXPECT_EQ(stdout_of([&] { ok = c.call(); }), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_TRUE(ok) << c.message;
  }
}

}  // namespace
