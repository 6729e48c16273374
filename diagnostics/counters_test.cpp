/*
 * Drives the counter functions through their C interface and checks what the readers then report,
 * with two short tests at the end for the slot hash and the packet statistics. The tables, totals
 * and switches are process-wide, so the fixture clears them around each of its tests and starts
 * with both switches on. A typical test takes a stamp, adds time under some ids, and reads the
 * entries back by position. The clock is the real one, so times are compared with each other or
 * with loose bounds, not with fixed values.
 */
#include "diagnostics/counters.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "diagnostics/packet_stats.h"

namespace {

class Counters : public ::testing::Test {
 protected:
  // The full reset comes first because it also zeroes the switches; in the other order counting
  // would be off for the whole test.
  void SetUp() override {
    tavo::counters_reset_state();
    tavo_counter_saver_set_active(1, 1);
  }
  // Uses the full reset because tavo_counter_saver_reset returns early when a test has left a
  // switch off.
  void TearDown() override { tavo::counters_reset_state(); }

  // Walks the rule table from position 0 until the iterator gives null. That also happens at once
  // when counting is off, so an empty result does not by itself mean an empty table.
  static std::vector<uint32_t> ids_in_order() {
    std::vector<uint32_t> ids;
    int pos = 0;
    while (counter_entry *e = tavo_counter_saver_iterate(&pos)) ids.push_back(e->rule_id);
    return ids;
  }
};

TEST_F(Counters, EitherSwitchOffRecordsNothing) {
  const int switches[][2] = {{0, 0}, {0, 1}, {1, 0}};
  for (const auto &sw : switches) {
    tavo::counters_reset_state();
    tavo_counter_saver_set_active(sw[0], sw[1]);
    EXPECT_EQ(tavo_counter_saver_is_active(), 0);
    // An arbitrary marker: with counting off, neither savetimer nor the two add calls below may
    // write to the stamp.
    uint64_t stamp = 12345;
    tavo_counter_saver_savetimer(&stamp);
    EXPECT_EQ(stamp, 12345u);
    // Counting off reports 1, the same as success; 0 is kept for a full table.
    EXPECT_EQ(tavo_counter_saver_add_rule(7, 0), 1);
    EXPECT_EQ(tavo_dbgcounter_saver_add_rule(7, 0), 1);
    tavo_counter_saver_add_pd(&stamp);
    tavo_counter_saver_add_script(&stamp);
    EXPECT_EQ(stamp, 12345u);
    EXPECT_EQ(tavo_counter_saver_get_items(), 0);
    EXPECT_EQ(tavo_dbgcounter_saver_get_items(), 0);
    EXPECT_EQ(tavo_counter_saver_global_counter_get(), 0);
    EXPECT_EQ(tavo_counter_saver_global_counter_in_pd_get(), 0);
  }
}

TEST_F(Counters, ItemsKeepFirstCountedOrderAndSumTimes) {
  uint64_t stamp = 0;
  tavo_counter_saver_savetimer(&stamp);
  ASSERT_NE(stamp, 0u);
  // Five adds but three distinct ids: the repeats of 7 find their existing slot and only add to
  // its total, so the positions are 7 at 0, 3 at 1 and 9 at 2.
  for (uint32_t id : {7u, 3u, 7u, 9u, 7u}) EXPECT_EQ(tavo_counter_saver_add_rule(id, stamp), 1);
  EXPECT_EQ(ids_in_order(), (std::vector<uint32_t>{7, 3, 9}));
  EXPECT_EQ(tavo_counter_saver_get_items(), 3);
  EXPECT_EQ(tavo_dbgcounter_saver_get_items(), 0);

  // All adds measure from the same stamp: id 7's total sums three elapsed
  // times, two of them taken after id 3's, so it is at least twice 3's.
  counter_entry *seven = tavo_counter_saver_index(0);
  counter_entry *three = tavo_counter_saver_index(1);
  ASSERT_NE(seven, nullptr);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->rule_id, 3u);
  EXPECT_GE(seven->total, 2 * three->total);

  // Elapsed time is measured against the given stamp exactly.
  uint64_t before = tavo_counter_saver_savetimer_alltime(nullptr);
  // The total already holds the earlier add for id 9, so it is saved here and subtracted to
  // isolate the next one.
  uint64_t t9 = tavo_counter_saver_index(2)->total;
  EXPECT_EQ(tavo_counter_saver_add_rule(9, before), 1);
  uint64_t after = tavo_counter_saver_savetimer_alltime(nullptr);
  uint64_t added = tavo_counter_saver_index(2)->total - t9;
  EXPECT_LE(added, after - before);

  // The debug table is separate.
  EXPECT_EQ(tavo_dbgcounter_saver_add_rule(5, stamp), 1);
  int pos = 0;
  ASSERT_NE(tavo_dbgcounter_saver_iterate(&pos), nullptr);
  // The position advances only when an entry is returned: 0 becomes 1 here, and the null at the
  // end of the list below leaves it at 1.
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(tavo_dbgcounter_saver_index(0)->rule_id, 5u);
  EXPECT_EQ(tavo_dbgcounter_saver_iterate(&pos), nullptr);
  EXPECT_EQ(pos, 1);
}

TEST_F(Counters, ReadersRefuseBadPositionsAndCountingOff) {
  EXPECT_EQ(tavo_counter_saver_add_rule(42, 0), 1);
  EXPECT_EQ(tavo_counter_saver_index(-1), nullptr);
  EXPECT_EQ(tavo_counter_saver_index(1), nullptr);
  EXPECT_EQ(tavo_counter_saver_iterate(nullptr), nullptr);
  int pos = -1;
  EXPECT_EQ(tavo_counter_saver_iterate(&pos), nullptr);
  EXPECT_EQ(pos, -1);
  ASSERT_NE(tavo_counter_saver_index(0), nullptr);

  // Switching off keeps the contents: counts stay readable, items do not.
  tavo_counter_saver_set_active(1, 0);
  EXPECT_EQ(tavo_counter_saver_index(0), nullptr);
  pos = 0;
  EXPECT_EQ(tavo_counter_saver_iterate(&pos), nullptr);
  EXPECT_EQ(tavo_counter_saver_get_items(), 1);
  tavo_counter_saver_set_active(1, 1);
  EXPECT_EQ(tavo_counter_saver_index(0)->rule_id, 42u);
}

// Fills the rule table with the ids 1024, 2048 and so on up to 1048576, which takes every slot,
// then checks refusal and recovery.
TEST_F(Counters, FullTableRefusesNewAndKnownIds) {
  // Ids whose start slots collide heavily still find a place each.
  for (uint32_t id = 1; id <= tavo::kCounterSlots; ++id) ASSERT_EQ(tavo_counter_saver_add_rule(id * 1024, 0), 1) << id;
  EXPECT_EQ(tavo_counter_saver_get_items(), 1024);
  std::set<uint32_t> seen;
  for (int i = 0; i < 1024; ++i) seen.insert(tavo_counter_saver_index(i)->rule_id);
  EXPECT_EQ(seen.size(), 1024u);

  uint64_t known_total = tavo_counter_saver_index(0)->total;
  EXPECT_EQ(tavo_counter_saver_add_rule(5000 * 1024, 0), 0);
  // Id 1024 was the first one counted and sits at position 0, yet it is refused too, because the
  // full check runs before the probe. Its total must therefore stay as it was.
  EXPECT_EQ(tavo_counter_saver_add_rule(1024, 0), 0);
  EXPECT_EQ(tavo_counter_saver_index(0)->total, known_total);
  EXPECT_EQ(tavo_counter_saver_get_items(), 1024);
  // The debug table is not full.
  EXPECT_EQ(tavo_dbgcounter_saver_add_rule(1024, 0), 1);

  tavo_counter_saver_reset();
  EXPECT_EQ(tavo_counter_saver_get_items(), 0);
  EXPECT_EQ(tavo_dbgcounter_saver_get_items(), 0);
  // The id refused above is accepted once the reset has emptied the slots, and it becomes the
  // first item.
  EXPECT_EQ(tavo_counter_saver_add_rule(5000 * 1024, 0), 1);
  EXPECT_EQ(tavo_counter_saver_index(0)->rule_id, 5000u * 1024);
}

// Id 0 is reported as counted but leaves no item. The second call matters because a stored 0 would
// still look like an empty slot and be listed again.
TEST_F(Counters, IdZeroIsNeverStored) {
  EXPECT_EQ(tavo_counter_saver_add_rule(0, 0), 1);
  EXPECT_EQ(tavo_counter_saver_add_rule(0, 0), 1);
  EXPECT_EQ(tavo_counter_saver_get_items(), 0);
}

TEST_F(Counters, ResetOnlyWhileCountingIsOn) {
  uint64_t stamp = 0;
  tavo_counter_saver_savetimer(&stamp);
  tavo_counter_saver_add_rule(11, stamp);
  tavo_dbgcounter_saver_add_rule(12, stamp);
  // Each add call moves its stamp forward to the current time, so the two totals get separate
  // copies and the original stays available for comparison.
  uint64_t pd = stamp, script = stamp;
  tavo_counter_saver_add_pd(&pd);
  tavo_counter_saver_add_script(&script);
  EXPECT_GT(pd, stamp);
  EXPECT_GT(tavo_counter_saver_global_counter_in_pd_get(), 0);
  EXPECT_GT(tavo_counter_saver_global_counter_get(), 0);

  // With one switch off the reset must do nothing, so the items and the script total survive it.
  tavo_counter_saver_set_active(0, 1);
  tavo_counter_saver_reset();
  EXPECT_EQ(tavo_counter_saver_get_items(), 1);
  EXPECT_EQ(tavo_dbgcounter_saver_get_items(), 1);
  EXPECT_GT(tavo_counter_saver_global_counter_get(), 0);

  tavo_counter_saver_set_active(1, 1);
  tavo_counter_saver_reset();
  EXPECT_EQ(tavo_counter_saver_get_items(), 0);
  EXPECT_EQ(tavo_dbgcounter_saver_get_items(), 0);
  EXPECT_EQ(tavo_counter_saver_global_counter_get(), 0);
  EXPECT_EQ(tavo_counter_saver_global_counter_in_pd_get(), 0);
  // Re-counting after a reset starts a fresh total.
  tavo_counter_saver_add_rule(11, tavo_counter_saver_savetimer_alltime(nullptr));
  EXPECT_LT(tavo_counter_saver_index(0)->total, 1000000000u);
}

TEST_F(Counters, DifferIsNeverNegative) {
  uint64_t stamp = 0;
  uint64_t now = tavo_counter_saver_savetimer_alltime(&stamp);
  EXPECT_EQ(stamp, now);
  uint64_t d = tavo_counter_saver_get_differ(now);
  EXPECT_LT(d, 1000000000u);
  // One hour ahead of the clock, 3.6e12 ns: the plain unsigned subtraction would wrap to a huge
  // value, so a start in the future has to give 0.
  EXPECT_EQ(tavo_counter_saver_get_differ(now + 3600ull * 1000000000u), 0u);
  EXPECT_EQ(tavo_counter_saver_get_differ(UINT64_MAX), 0u);
}

// add_time indexes the slots with this result without a further check, so it must stay below 1024
// for small ids, for ids with the top bit set and for the largest id alike.
TEST(CounterHash, MapsOntoTheTable) {
  for (uint32_t id : {1u, 301u, 400u + 'e', 0xFFFFFFFFu, 0x80000000u, 119999u})
    EXPECT_LT(tavo::counter_start_slot(id), tavo::kCounterSlots) << id;
}

// One packet is sent before the first rinit and three after the second. Id 0 therefore gives 3,
// the packets since the latest rinit, while id 1 gives all 4; ids 2 and 3 give the two rinit calls
// and the one connection. Unknown ids give 0.
TEST(PacketStats, CountsByIdAndResetsOnlyTheRequestCount) {
  tavo::packet_stats_reset_state();
  tavo_packets_stats_new_sent();
  tavo_packets_stats_rinit();
  tavo_packets_stats_rinit();
  for (int i = 0; i < 3; ++i) tavo_packets_stats_new_sent();
  tavo_connections_stats_new_conn();
  EXPECT_EQ(tavo_packets_stats_by_id(0), 3u);
  EXPECT_EQ(tavo_packets_stats_by_id(1), 4u);
  EXPECT_EQ(tavo_packets_stats_by_id(2), 2u);
  EXPECT_EQ(tavo_packets_stats_by_id(3), 1u);
  EXPECT_EQ(tavo_packets_stats_get_rinit_cnt(), 2u);
  EXPECT_EQ(tavo_connections_stats_get_total(), 1u);
  EXPECT_EQ(tavo_packets_stats_by_id(4), 0u);
  EXPECT_EQ(tavo_packets_stats_by_id(-1), 0u);
  tavo_packets_stats_rinit();
  EXPECT_EQ(tavo_packets_stats_by_id(0), 0u);
  EXPECT_EQ(tavo_packets_stats_by_id(1), 4u);
}

}  // namespace
