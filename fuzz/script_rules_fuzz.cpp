// Fuzz target "script_rules": loading the script index
// (tavo_load_script_rules) and restoring rule files through it
// (tavo_get_script_rules). The files' directory is fixed, so this target
// runs only inside the private mount namespace of scripts/private-run.
//
// Input: one mode byte, a length-prefixed script index dump file, then the
// rule file dump (the rest). Mode bits:
//   0: both files are in the plain form of dump_seal.h and are sealed first;
//   1: the index is also prepared into "autorules.slistdump";
//   2: the rule file is also prepared into its ".sruledump" form;
//   3: the dump form of the index is removed after the preparation.
// The rule file is stored under the base names "r1" and "r2", which the
// seeds' indexes use. Rules are asked for a fixed set of names with two
// tokens each (memo hits and cache hits), then everything is released and the
// files are removed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/dump_seal.h"
#include "fuzz/fuzz_support.h"
#include "ruledb/paths.h"
#include "ruledb/script_rules.h"
#include "tavo.h"

namespace {

const std::string kDir = tavo::kScriptRulesDir;
const std::string kIndex = kDir + "autorules.slist";
const std::string kIndexPrepared = kDir + "autorules.slistdump";
const char *const kBases[] = {"r1", "r2"};
const char *const kNames[] = {"*", "/var/www/site/index.php", "/var/www/site/other.php", "**",
                              "/var/www/shop/cart.php", ""};

// Asks for every name. A token is the identity of the script being run:
// each name gets its own, shifted by round, so that a new round misses the
// memos and is answered from the cache.
void ask_all(int round) {
  for (const char *name : kNames) {
    tavo::script_rules_entry *e = tavo_get_script_rules(name, name + round);
    if (e != nullptr && (e->list == nullptr || e->region == nullptr || e->release == nullptr)) {
      abort();
    }
    if (e != nullptr) fuzz::note(name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::require_private_mounts();
  mkdir(kDir.c_str(), 0755);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Splitter in(data, size);
  uint8_t mode = in.byte();
  std::string index(in.part());
  std::string rules(in.rest());
  if (mode & 1) {
    index = fuzz::seal_dump(index);
    rules = fuzz::seal_dump(rules);
  }
  fuzz::write_file(kIndex, index.data(), index.size());
  if (mode & 2) brp_create_mmap_dump(kIndex.c_str(), kIndexPrepared.c_str());
  if (mode & 8) unlink(kIndex.c_str());
  for (const char *base : kBases) {
    std::string dump = kDir + base + ".srule";
    fuzz::write_file(dump, rules.data(), rules.size());
    if (mode & 4) brp_create_mmap_dump(dump.c_str(), (kDir + base + ".sruledump").c_str());
  }

  tavo_load_script_rules();
  ask_all(0);
  ask_all(0);  // memo hits
  ask_all(1);  // cache hits
  tavo_reset_script_rules();
  ask_all(0);  // restored again after the reset
  tavo_reset_script_rules();
  tavo::release_script_index();

  unlink(kIndex.c_str());
  unlink(kIndexPrepared.c_str());
  for (const char *base : kBases) {
    unlink((kDir + base + ".srule").c_str());
    unlink((kDir + base + ".sruledump").c_str());
  }
  return 0;
}
