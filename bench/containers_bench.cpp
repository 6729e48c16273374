// Lookup costs of the containers against standard-library baselines in the
// same run:
//   map:  map_get_ of 40-byte keys in a map of 100 000 keys, against
//         std::unordered_map<std::string, int>::find over the same keys;
//   set:  suffix search of paths in a set of 100 000 stored paths, against a
//         linear scan testing 8 endings with memcmp, and against
//         std::lower_bound over a sorted vector of the 100 000 reversed
//         paths (the key reversed into a fixed buffer first).
// Every benchmark reports ns per lookup (one lookup per iteration).

#include "tavo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kKeys = 100000;
constexpr size_t kKeyLength = 40;

// 40-byte path-like keys whose first 16 bytes differ ("/home/u0012345/p...").
std::vector<std::string> make_keys() {
  std::vector<std::string> keys;
  keys.reserve(kKeys);
  char buf[64];
  for (int i = 0; i < kKeys; ++i) {
    snprintf(buf, sizeof buf, "/home/u%07d/public_html/index%06d.php", i * 7 + 3, i);
    std::string key(buf);
    key.resize(kKeyLength, 'x');
    keys.push_back(key);
  }
  return keys;
}

// The order in which lookups visit the keys: shuffled, so that cache effects
// are those of scattered lookups.
std::vector<int> lookup_order() {
  std::vector<int> order(kKeys);
  for (int i = 0; i < kKeys; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

void BM_map_get(benchmark::State &state) {
  static const std::vector<std::string> keys = make_keys();
  static const std::vector<int> order = lookup_order();
  map_header map{};
  for (int i = 0; i < kKeys; ++i) {
    if (map_set_(&map, keys[i].c_str(), &i, sizeof i) != 0) state.SkipWithError("map_set_ failed");
  }
  size_t next = 0;
  for (auto _ : state) {
    void *value = map_get_(&map, keys[order[next]].c_str());
    benchmark::DoNotOptimize(value);
    if (++next == order.size()) next = 0;
  }
  map_deinit_(&map);
}
BENCHMARK(BM_map_get);

void BM_baseline_unordered_map_find(benchmark::State &state) {
  static const std::vector<std::string> keys = make_keys();
  static const std::vector<int> order = lookup_order();
  std::unordered_map<std::string, int> map;
  map.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) map.emplace(keys[i], i);
  size_t next = 0;
  for (auto _ : state) {
    auto it = map.find(keys[order[next]]);
    benchmark::DoNotOptimize(it);
    if (++next == order.size()) next = 0;
  }
}
BENCHMARK(BM_baseline_unordered_map_find);

// Stored endings: 100 000 paths; the searched keys are those paths under a
// longer root (a hit) or with a changed last byte (a miss), alternately.
struct SuffixData {
  std::vector<std::string> endings;
  std::vector<std::string> keys;
};

const SuffixData &suffix_data() {
  static const SuffixData data = [] {
    SuffixData d;
    char buf[96];
    for (int i = 0; i < kKeys; ++i) {
      snprintf(buf, sizeof buf, "/site%05d/wp-content/plugins/p%04d/file%03d.php", i % 997, i / 997, i % 13);
      d.endings.emplace_back(buf);
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 4096; ++i) {
      std::string key = "/var/www/vhosts" + d.endings[rng() % kKeys];
      if (i % 2 == 1) key.back() = 'x';
      d.keys.push_back(key);
    }
    return d;
  }();
  return data;
}

void BM_set_find_partial(benchmark::State &state) {
  const SuffixData &d = suffix_data();
  // Insert in stored order so that each insertion appends (no block moves).
  std::vector<std::string> reversed = d.endings;
  for (std::string &s : reversed) std::reverse(s.begin(), s.end());
  std::sort(reversed.begin(), reversed.end(), [](const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<signed char>(x) < static_cast<signed char>(y);
    });
  });
  rev_ordered_set set{};
  tavo_initialize_rev_ordered_set(&set, kKeys, nullptr);
  for (std::string &s : reversed) {
    std::reverse(s.begin(), s.end());
    if (tavo_rev_ordered_set_insert(&set, s.data(), static_cast<uint32_t>(s.size())) < 0)
      state.SkipWithError("insert failed");
  }
  size_t next = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    const std::string &key = d.keys[next];
    int index = tavo_rev_ordered_find_partial(&set, key.data(), static_cast<uint32_t>(key.size()));
    hits += index >= 0;
    benchmark::DoNotOptimize(index);
    if (++next == d.keys.size()) next = 0;
  }
  state.counters["hit_ratio"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
  tavo_deallocated_rev_ordered_set(&set);
}
BENCHMARK(BM_set_find_partial);

// A linear scan over 8 endings: the cost a handful of direct suffix tests
// would have.
void BM_baseline_linear_suffix_scan_of_8(benchmark::State &state) {
  const SuffixData &d = suffix_data();
  std::vector<std::string> few(d.endings.begin(), d.endings.begin() + 8);
  size_t next = 0;
  for (auto _ : state) {
    const std::string &key = d.keys[next];
    int found = -1;
    for (int i = 0; i < 8; ++i) {
      const std::string &e = few[i];
      if (e.size() <= key.size() && memcmp(key.data() + key.size() - e.size(), e.data(), e.size()) == 0) {
        found = i;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
    if (++next == d.keys.size()) next = 0;
  }
}
BENCHMARK(BM_baseline_linear_suffix_scan_of_8);

void BM_baseline_sorted_vector_lower_bound(benchmark::State &state) {
  const SuffixData &d = suffix_data();
  std::vector<std::string> reversed = d.endings;
  for (std::string &s : reversed) std::reverse(s.begin(), s.end());
  std::sort(reversed.begin(), reversed.end());
  char buf[256];
  size_t next = 0;
  for (auto _ : state) {
    const std::string &key = d.keys[next];
    size_t n = std::min(key.size(), sizeof buf);
    std::reverse_copy(key.end() - static_cast<ptrdiff_t>(n), key.end(), buf);
    auto it = std::lower_bound(reversed.begin(), reversed.end(), std::string_view(buf, n),
                               [](const std::string &a, std::string_view b) { return std::string_view(a) < b; });
    benchmark::DoNotOptimize(it);
    if (++next == d.keys.size()) next = 0;
  }
}
BENCHMARK(BM_baseline_sorted_vector_lower_bound);

}  // namespace
