// Fuzz target "whitelist": reading a rules whitelist file, versions 3 and 4
// (tavo_read_whitelist_from_file2), then testing rule ids against every
// script entry and the entry for every script (tavo_is_file_white_listed).
//
// Input: the file. It is read twice, once with a textual dump written to
// /dev/null and once without; after each read every name in the map becomes
// the current script and a set of ids taken from the input's last bytes is
// tested, then the map and the buffer are released.
#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tavo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

namespace {

std::vector<uint32_t> ids_to_test(const uint8_t *data, size_t size) {
  std::vector<uint32_t> ids = {0, 1, 7, 1003, 2011, 0xFFFFFFFFu};
  size_t from = size > 32 ? size - 32 : 0;
  for (size_t at = from; at + 4 <= size; at += 4) {
    uint32_t v;
    memcpy(&v, data + at, 4);
    ids.push_back(v);
  }
  return ids;
}

void test_ids(const std::vector<uint32_t> &ids) {
  for (uint32_t id : ids) {
    int r = tavo_is_file_white_listed(id);
    if (r != 0 && r != 1) abort();
  }
}

void read_and_test(const char *path, int dump_fd, const std::vector<uint32_t> &ids) {
  typed_map map = {};
  tavo_read_whitelist_from_file2(&map, path, dump_fd);
  std::vector<std::string> names;
  map_iterator it = map_iter_();
  while (const char *key = map_next_(&map.header, &it)) names.emplace_back(key);
  for (const std::string &name : names) {
    tavo_set_cur_php_fname(name.c_str(), &map, 1);
    fuzz::note(name.c_str());
    test_ids(ids);
  }
  tavo_set_cur_php_fname(nullptr, &map, 1);
  test_ids(ids);  // the entry for every script alone
  tavo_free_rules_whitelist(&map);
  tavo_free_wl_buffer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fuzz::MemFile file("whitelist");
  static const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  file.set(data, size);
  std::vector<uint32_t> ids = ids_to_test(data, size);
  read_and_test(file.path(), devnull, ids);
  read_and_test(file.path(), -1, ids);
  return 0;
}
