// Lookup costs of the containers against standard-library baselines in the
// same run:
//   map:  map_get_ of 40-byte keys in a map of 100 000 keys, against
//         std::unordered_map<std::string, int>::find over the same keys;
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

}  // namespace
