// The one walk over a function entry's lists, on a mapping laid out by
// hand: which records it visits, in which order, and where it ends.
#include "ruledb/function_lists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kLength = 1024;
constexpr uint64_t kEntry = 64;                        // the function entry
constexpr uint64_t kLists = kEntry + 64;               // its lists array
constexpr int32_t kBitWords = 1;

// A mapping of kLength bytes with one function entry at kEntry whose lists
// array holds, slot by slot:
//   0 suppression bit 11      1 misaligned (skipped)   2 outside (skipped)
//   3 suppression bit 12      4 end of suppressions
//   5 rule 101                6 mask cut by the end (skipped)
//   7 rule 102                8 end of rules           9 rule 103 (never met)
struct Mapping {
  std::vector<uint64_t> words = std::vector<uint64_t>(kLength / 8, 0);

  Mapping() {
    const uint64_t slots[] = {512, 513, 4096, 528, 0, 576, kLength - 32, 640, ~uint64_t{0}, 704};
    memcpy(bytes() + kLists, slots, sizeof slots);
    put_suppression(512, 11);
    put_suppression(528, 12);
    put_rule(576, 101);
    put_rule(kLength - 32, 999);  // 32 fixed bytes fit, the mask word does not
    put_rule(640, 102);
    put_rule(704, 103);
  }
  unsigned char *bytes() { return reinterpret_cast<unsigned char *>(words.data()); }
  pd_view view() { return pd_view{bytes(), kLength}; }
  void put_suppression(uint64_t off, int32_t bit) {
    suppression_entry e{};
    e.bit = bit;
    memcpy(bytes() + off, &e, sizeof e);
  }
  void put_rule(uint64_t off, uint32_t id) {
    pattern_rule r{};
    r.id = id;
    memcpy(bytes() + off, &r, sizeof r);
  }
};

// What one walk met.
struct Walked {
  std::vector<int32_t> bits;
  std::vector<uint32_t> ids;
  uint64_t slots = 0;
  tavo::list_walk_end end;
};

// Walks with a slot budget (slots allowed before a refusal) and a rule id
// to stop at (0: none).
Walked walk(Mapping &m, uint64_t budget, uint32_t stop_at) {
  Walked w;
  w.end = tavo::walk_function_lists(
      m.view(), kEntry, kBitWords, [&] { return ++w.slots <= budget; },
      [&](const suppression_entry *s) { w.bits.push_back(s->bit); },
      [&](const pattern_rule *r) {
        w.ids.push_back(r->id);
        return r->id == stop_at;
      });
  return w;
}

TEST(FunctionLists, VisitsReadableRecordsInOrderUpToEachEnd) {
  Mapping m;
  Walked w = walk(m, ~uint64_t{0}, 0);
  EXPECT_EQ(w.end, tavo::list_walk_end::kDone);
  EXPECT_EQ(w.bits, (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(w.ids, (std::vector<uint32_t>{101, 102}));
  EXPECT_EQ(w.slots, 9u);  // both ending slots are asked for

  // The walk without a slot limit sees the same.
  std::vector<uint32_t> ids;
  EXPECT_EQ(tavo::walk_function_lists(
                m.view(), kEntry, kBitWords, [](const suppression_entry *) {},
                [&](const pattern_rule *r) {
                  ids.push_back(r->id);
                  return false;
                }),
            tavo::list_walk_end::kDone);
  EXPECT_EQ(ids, w.ids);
}

TEST(FunctionLists, StopsAtTheRuleItIsToldToAndRefusesPastTheBudget) {
  struct Case {
    uint64_t budget;
    uint32_t stop_at;
    tavo::list_walk_end end;
    std::vector<int32_t> bits;
    std::vector<uint32_t> ids;
  } cases[] = {
      {~uint64_t{0}, 101, tavo::list_walk_end::kStopped, {11, 12}, {101}},
      {~uint64_t{0}, 102, tavo::list_walk_end::kStopped, {11, 12}, {101, 102}},
      {0, 0, tavo::list_walk_end::kRefused, {}, {}},
      {4, 0, tavo::list_walk_end::kRefused, {11, 12}, {}},     // refused at the ending slot
      {5, 0, tavo::list_walk_end::kRefused, {11, 12}, {}},     // refused at rule 101's slot
      {8, 0, tavo::list_walk_end::kRefused, {11, 12}, {101, 102}},
      {9, 0, tavo::list_walk_end::kDone, {11, 12}, {101, 102}},  // exactly enough
  };
  for (const Case &c : cases) {
    Mapping m;
    Walked w = walk(m, c.budget, c.stop_at);
    EXPECT_EQ(w.end, c.end) << "budget " << c.budget << " stop " << c.stop_at;
    EXPECT_EQ(w.bits, c.bits) << "budget " << c.budget << " stop " << c.stop_at;
    EXPECT_EQ(w.ids, c.ids) << "budget " << c.budget << " stop " << c.stop_at;
  }
}

TEST(FunctionLists, ListsArrayCutByTheMappingEndsTheWalk) {
  // An entry whose lists array would begin past the end: nothing is read.
  Mapping m;
  const uint64_t entry = kLength - 64;  // the fixed 64 bytes fit, no list slot does
  uint64_t calls = 0;
  EXPECT_EQ(tavo::walk_function_lists(
                m.view(), entry, kBitWords, [&](const suppression_entry *) { ++calls; },
                [&](const pattern_rule *) {
                  ++calls;
                  return false;
                }),
            tavo::list_walk_end::kDone);
  EXPECT_EQ(calls, 0u);
}

}  // namespace
