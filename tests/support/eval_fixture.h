// Test support for the rule engine: rule records, patterns, sets, maps and
// false-positive maps built in memory on the heap (the same records a rules
// dump holds), and the request state a check reads. Everything a fixture
// builds is released by its destructor, and the process-wide views it
// changes are put back.
#pragma once

#include <gtest/gtest.h>
#include <pcre.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "context/current_script.h"
#include "context/param_slots.h"
#include "ruledb/global_copy.h"
#include "ruledb/records.h"

namespace tavo_test {

inline void set_params(const std::vector<std::string> &values) {
  tavo_free_func_params_new();
  for (const auto &v : values) ASSERT_EQ(tavo_add_func_param_new(v.c_str(), v.size()), 0);
}

inline void set_script(const char *name) {
  if (name == nullptr || name[0] == '\0') {
    tavo_set_cur_php_fname(nullptr, nullptr, 1);
    return;
  }
  tavo_set_cur_php_fname(name, nullptr, 1);
}

// A zeroed rule with a main pattern slot unused (quick_mode 0, size 0).
inline rule_record zero_rule(uint64_t id) {
  rule_record r;
  memset(&r, 0, sizeof r);
  r.id = id;
  return r;
}

class EvalEnv {
 public:
  EvalEnv() : saved_(tavo::g_copy) {}
  ~EvalEnv() {
    tavo::g_copy = saved_;
    for (auto &s : sets_) tavo_deallocated_rev_ordered_set(&s);
    for (auto &m : maps_) map_deinit_(&m.header);
    for (pcre *p : codes_) pcre_free(p);
  }
  EvalEnv(const EvalEnv &) = delete;
  EvalEnv &operator=(const EvalEnv &) = delete;

  // Compiles pattern and fills r (no study data).
  void regex(stored_regex &r, const char *pattern) {
    const char *err = nullptr;
    int off = 0;
    pcre *code = pcre_compile(pattern, 0, &err, &off, nullptr);
    if (code == nullptr) ADD_FAILURE() << pattern << ": " << err;
    size_t size = 0;
    pcre_fullinfo(code, nullptr, PCRE_INFO_SIZE, &size);
    codes_.push_back(code);
    memset(&r, 0, sizeof r);
    r.size = static_cast<int32_t>(size);
    r.code = code;
  }

  // A heap set of the given keys, copied into dst.
  void set(stored_set &dst, const std::vector<std::string> &keys) {
    sets_.emplace_back();
    rev_ordered_set &s = sets_.back();
    tavo_initialize_rev_ordered_set(&s, static_cast<uint32_t>(keys.size() + 1), nullptr);
    for (const auto &k : keys) EXPECT_GE(tavo_rev_ordered_set_insert(&s, k.data(), static_cast<uint32_t>(k.size())), 0);
    memcpy(static_cast<void *>(&dst), &s, sizeof s);
  }

  // A heap typed map whose keys are names (values: 4 bytes given).
  stored_map *map(const std::map<std::string, std::string> &entries) {
    maps_.emplace_back();
    typed_map &m = maps_.back();
    memset(&m, 0, sizeof m);
    for (const auto &[k, v] : entries) EXPECT_EQ(map_set_(&m.header, k.c_str(), v.data(), static_cast<int>(v.size())), 0);
    return reinterpret_cast<stored_map *>(&m);
  }
  stored_map *names(const std::vector<std::string> &keys) {
    std::map<std::string, std::string> e;
    for (const auto &k : keys) e[k] = std::string("\1\0\0\0", 4);
    return map(e);
  }

  // A false-positive entry: source null (skip), "A..." (empty value) or a
  // regular-expression entry.
  struct FpEntry {
    const char *source;
    const char *regex;  // null: no pattern
  };
  // Fills dst from script key -> entries.
  void fp_map(target_map &dst, const std::map<std::string, std::vector<FpEntry>> &m) {
    std::vector<std::string> keys;
    for (const auto &[k, e] : m) keys.push_back(k);
    memset(&dst, 0, sizeof dst);
    set(dst.set, keys);
    lists_.emplace_back(keys.size(), nullptr);
    std::vector<rule_record *> &lists = lists_.back();
    const rev_ordered_set *s = set_of(&dst.set);
    for (const auto &[k, entries] : m) {
      int i = tavo_rev_ordered_find(s, k.data(), static_cast<uint32_t>(k.size()));
      EXPECT_GE(i, 0);
      rule_record *prev = nullptr;
      for (const FpEntry &e : entries) {
        records_.push_back(zero_rule(0));
        rule_record &r = records_.back();
        r.source = e.source;
        if (e.regex != nullptr) regex(r.pattern, e.regex);
        if (prev == nullptr)
          lists[static_cast<size_t>(i)] = &r;
        else
          prev->next = &r;
        prev = &r;
      }
    }
    dst.lists = lists.data();
    dst.list_count = static_cast<int32_t>(keys.size());
  }

  // Global false-positive map and target set views, as a loaded dump has.
  void global_fp(const std::map<std::string, std::vector<FpEntry>> &m) {
    fp_map(global_fp_, m);
    tavo::g_copy.fp_map = &global_fp_;
  }
  void global_targets(const std::vector<std::string> &keys) {
    set(global_targets_, keys);
    tavo::g_copy.fp_targets = &global_targets_;
  }

 private:
  tavo::global_copy_state saved_;
  std::deque<pcre *> codes_;
  std::deque<rev_ordered_set> sets_;
  std::deque<typed_map> maps_;
  std::deque<std::vector<rule_record *>> lists_;
  std::deque<rule_record> records_;
  target_map global_fp_{};
  stored_set global_targets_{};
};

}  // namespace tavo_test
