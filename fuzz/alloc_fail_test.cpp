// Allocation failure injection over the readers' load -> use -> free
// cycles: for every N, the Nth allocation of the cycle fails (the C
// library's, Hyperscan's and PCRE's included). Each run must end without a
// crash, with as many blocks freed as allocated, and with one of the results
// documented for a failed allocation; N grows until a cycle completes
// without reaching it. Nothing inside an armed cycle may allocate for the
// test itself: results go to fixed arrays.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "context/param_slots.h"
#include "exclusion/exclude_list.h"
#include "exclusion/paths.h"
#include "tests/support/alloc_inject.h"
#include "ruledb/offsets.h"
#include "ruledb/paths.h"
#include "ruledb/pattern_db.h"
#include "ruledb/script_rules.h"
#include "shared-storage/dump_key.h"
#include "tests/support/private_mounts.h"
#include "tavo.h"

namespace {

const std::string kDir = "/usr/share/tavo-php-opts/";

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

constexpr int kMaxResults = 64;
struct Results {
  long v[kMaxResults];
  int n;
};

// Runs cycle once without failures (the reference results), then once per
// N with the Nth allocation failing, and checks every run with
// allowed(reference, run). Returns the number of failure points exercised.
template <class Cycle, class Allowed>
long exercise(const char *what, Cycle cycle, Allowed allowed) {
  Results full{}, warm{};
  cycle(warm);  // lazily made state of the C library is made here
  long before = tavo_inject_live_blocks();
  tavo_inject_arm(0);
  cycle(full);
  long total = tavo_inject_disarm();
  EXPECT_EQ(tavo_inject_live_blocks(), before) << what << ": the plain cycle leaks";
  long points = 0;
  for (long n = 1;; ++n) {
    Results run{};
    before = tavo_inject_live_blocks();
    tavo_inject_arm(n);
    cycle(run);
    tavo_inject_disarm();
    if (!tavo_inject_fired()) break;
    ++points;
    EXPECT_EQ(tavo_inject_live_blocks(), before) << what << ": allocation " << n << " failing leaks";
    EXPECT_TRUE(allowed(full, run)) << what << ": allocation " << n << " failing gives a wrong result";
  }
  EXPECT_GE(points, total) << what;
  printf("%s: %ld allocations per cycle, %ld failure points exercised\n", what, total, points);
  return points;
}

// Every result at most the reference one (a lost entry can only take
// something away).
bool at_most(const Results &full, const Results &run) {
  if (run.n != full.n) return false;
  for (int i = 0; i < run.n; ++i) {
    if (run.v[i] > full.v[i]) return false;
  }
  return true;
}

class AllocationFailure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mkdir((kDir + "phpmorvel.compiled.rules").c_str(), 0755); }
};

TEST_F(AllocationFailure, WhitelistReadTestFree) {
  // Version 4: an entry for every script, two scripts, and enough records
  // to outgrow the static buffer.
  std::string v4("\x04\0\0\0", 4);
  auto add = [&](const std::string &name, std::initializer_list<uint32_t> ids) {
    uint16_t len = static_cast<uint16_t>(name.size() + 1);
    v4.append(reinterpret_cast<const char *>(&len), 2).append(name).push_back('\0');
    v4.push_back(static_cast<char>(ids.size()));
    for (uint32_t id : ids) v4.append(reinterpret_cast<const char *>(&id), 4);
  };
  add("", {7, 3});
  add("/var/www/a.php", {1001, 1002});
  add("/var/www/b.php", {0});
  for (int i = 0; v4.size() <= 100000; ++i) add("/var/www/many/" + std::to_string(i) + ".php", {5});
  std::string v3(4 + 2 * 4228, '\0');
  v3[0] = 3;
  memcpy(&v3[4 + 4], "/var/www/a.php", 14);
  uint32_t id = 1001;
  memcpy(&v3[4 + 4100], &id, 4);
  memcpy(&v3[4 + 4228 + 4], "/var/www/b.php", 14);
  write_all(kDir + "wl4", v4);
  write_all(kDir + "wl3", v3);

  const char *names[] = {"/var/www/a.php", "/var/www/b.php", "/var/www/many/3.php", "/x.php"};
  const uint32_t ids[] = {1001, 1002, 7, 5, 4};
  for (const char *file : {"wl4", "wl3"}) {
    const std::string path = kDir + file;
    exercise(file, [&](Results &r) {
      typed_map map = {};
      tavo_read_whitelist_from_file2(&map, path.c_str(), -1);
      for (const char *name : names) {
        tavo_set_cur_php_fname(name, &map, 1);
        for (uint32_t rule : ids) r.v[r.n++] = tavo_is_file_white_listed(rule);
      }
      tavo_set_cur_php_fname(nullptr, &map, 1);
      tavo_free_rules_whitelist(&map);
      tavo_free_wl_buffer();
    }, at_most);
  }
}

TEST_F(AllocationFailure, ConfigReadLookUpFree) {
  write_all(kDir + "config", "a = 1\nb=two\nk=1\nk=2\nno equals\n spaced key = spaced value \n");
  const char *keys[] = {"a", "b", "k", "spaced key", "absent"};
  // Per key the values it may have: a skipped line can leave an earlier one.
  const char *values[][2] = {{"1", nullptr}, {"two", nullptr}, {"2", "1"}, {"spaced value", nullptr}, {}};
  static char got[5][32];
  const std::string path = kDir + "config";
  exercise("config", [&](Results &r) {
    tavo_read_internal_config(path.c_str());
    for (int i = 0; i < 5; ++i) {
      const char *v = tavo_get_config_key(keys[i]);
      r.v[r.n++] = v != nullptr;
      snprintf(got[i], sizeof got[i], "%s", v != nullptr ? v : "");
    }
    tavo_free_internal_config();
  }, [&](const Results &, const Results &run) {
    for (int i = 0; i < 5; ++i) {
      if (run.v[i] == 0) continue;  // lost: the documented result of a failed copy or insertion
      bool known = false;
      for (const char *v : values[i]) known = known || (v != nullptr && strcmp(v, got[i]) == 0);
      if (!known) return false;
    }
    return true;
  });
}

TEST_F(AllocationFailure, ExclusionLoadCheckFree) {
  tavo_compile_abs_regex("(^/usr/share/tavo-php-opts/cache/)|\\.tmp$", tavo::kCompiledPatternPath, 0);
  ASSERT_EQ(access(tavo::kCompiledPatternPath, F_OK), 0);
  tavo_set_cur_php_fname("/usr/share/tavo-php-opts/index.php", nullptr, 1);
  exercise("exclusion", [&](Results &r) {
    stat_rgx_time = {0, 0};
    tavo_load_exclude_list(nullptr);
    r.v[r.n++] = tavo::loaded_exclude_pattern() != nullptr;
    tavo_free_func_params_new();
    tavo_add_func_param_new("cache/x", 7);
    tavo_add_func_param_new("a.tmp", 5);
    r.v[r.n++] = tavo_check_exclude_list();
    tavo_free_exclude_list();
  }, [](const Results &, const Results &run) {
    // Loaded and matching, or (failed allocation or open) nothing loaded.
    return run.v[1] == run.v[0];
  });
  tavo_set_cur_php_fname(nullptr, nullptr, 1);
}

TEST_F(AllocationFailure, PatternDatabaseInitWalkDeinit) {
  static const std::string path = TAVO_BINARY_DIR "/fuzz/seeds/pattern_db/example";
  ASSERT_EQ(access(path.c_str(), R_OK), 0);
  tavo_pd_set_v2_database_paths(path.c_str(), "/nonexistent/tavo/.rules.v2");
  exercise("pattern database", [&](Results &r) {
    r.v[r.n++] = tavo_pd_database_init();
    r.v[r.n++] = tavo::g_pd.scratch != nullptr;
    pd_view v = tavo::pattern_db_view();
    for (uint64_t i = 0; r.n < kMaxResults; ++i) {
      uint64_t off = pd_offset_at(v, kPdFunctionsArray, i);
      if (!pd_valid_offset(off)) break;
      unsigned char info[3] = {};
      if (const function_entry *fn = pd_function(v, off)) tavo_pd_database_make_info(fn, info);
      r.v[r.n++] = info[0] << 16 | info[1] << 8 | info[2];
    }
    tavo_pd_database_deinit();
  }, [](const Results &full, const Results &run) {
    // Still in use; only the scratch may be missing (scans then find nothing).
    if (run.n != full.n || run.v[0] != 1) return false;
    for (int i = 2; i < run.n; ++i) {
      if (run.v[i] != full.v[i]) return false;
    }
    return true;
  });
  tavo_pd_set_v2_database_paths(tavo::kVersionedPatternDb, tavo::kPlainPatternDb);
}

TEST_F(AllocationFailure, DumpRestoreAndMappedRestore) {
  // The seed generator's list dump (its first byte is the target's mode).
  std::string dump = read_all(TAVO_BINARY_DIR "/fuzz/seeds/dump/list").substr(1);
  ASSERT_GT(dump.size(), 21u);
  write_all(kDir + "list.dump", dump);
  const std::string d = kDir + "list.dump", m = kDir + "list.mapped";
  exercise("dump", [&](Results &r) {
    void *region = brp_restore_dump(d.c_str(), tavo::kDumpKey);
    r.v[r.n++] = region != nullptr && brp_get_pointer_with_number(region, 0) != nullptr;
    free(region);
    int rc = brp_create_mmap_dump(d.c_str(), m.c_str());
    r.v[r.n++] = rc == 0;
    r.v[r.n++] = access(m.c_str(), F_OK) == 0;
    void (*release)(void *) = nullptr;
    void *mapped = rc == 0 ? brp_restore_mmap_dump(m.c_str(), &release) : nullptr;
    r.v[r.n++] = mapped != nullptr;
    if (mapped != nullptr) release(mapped);
    unlink(m.c_str());
  }, [](const Results &full, const Results &run) {
    // A failed preparation leaves no mapped file behind.
    return at_most(full, run) && run.v[1] == run.v[2];
  });
}

TEST_F(AllocationFailure, ScriptIndexAndRuleFiles) {
  // The seed generator's script index and rule file (mode byte, 16-bit
  // length, index dump, rule file dump).
  std::string seed = read_all(TAVO_BINARY_DIR "/fuzz/seeds/script_rules/mode0");
  ASSERT_GT(seed.size(), 3u);
  size_t len = static_cast<unsigned char>(seed[1]) | static_cast<size_t>(static_cast<unsigned char>(seed[2])) << 8;
  const std::string rules_dir = std::string(tavo::kScriptRulesDir);
  write_all(rules_dir + "autorules.slist", seed.substr(3, len));
  write_all(rules_dir + "r1.srule", seed.substr(3 + len));
  write_all(rules_dir + "r2.srule", seed.substr(3 + len));
  static const char *const names[] = {"*", "/var/www/site/index.php", "/var/www/site/other.php"};
  exercise("script rules", [&](Results &r) {
    tavo_load_script_rules();
    for (const char *name : names) r.v[r.n++] = tavo_get_script_rules(name, name) != nullptr;
    for (const char *name : names) r.v[r.n++] = tavo_get_script_rules(name, name + 1) != nullptr;
    tavo_reset_script_rules();
    tavo::release_script_index();
  }, [](const Results &full, const Results &run) {
    // A name whose file or entry could not be had is cached as having none.
    return at_most(full, run);
  });
}

}  // namespace
