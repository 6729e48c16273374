// Choosing, mapping, validating and releasing the pattern database.
//
// The file is used in place. Validation happens once, here: magic and
// version, the size of the match bits (bit_words within kPdMaxBitWords,
// initial_bits inside the file), then the database list. Every listed database must lie wholly
// inside the mapping (ruledb/offsets.h) and its bytecode must match the
// checksum Hyperscan stored with it, because hs_scan trusts a database's
// body completely; and every database the header or a function entry names
// must be one of the listed ones, so that the checks may scan the databases
// they find without testing them again. A file that fails any of these is
// refused like one with a wrong magic number, and the loader falls back to
// the rules dump.
//
// A mapping taken into use gets its heap index (ruledb/pattern_index.h);
// when the index cannot be allocated the database is still used, and the
// checks read the mapping directly.

#include "ruledb/pattern_db.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ruledb/db_path.h"
#include "ruledb/paths.h"
#include "util/newer_file.h"
#include "util/unaligned.h"

namespace tavo {

namespace {
// Mappings set up by this process so far: the last load number taken.
uint64_t g_loads = 0;
}  // namespace

pattern_db_state g_pd = {
    .versioned_path = kVersionedPatternDb,
    .plain_path = kPlainPatternDb,
    .mapping = nullptr,
    .length = 0,
    .fd = -1,
    .scratch = nullptr,
    .database_version = 0,
    .index = {},
    .load = 0,
};

namespace {

// Header of a Hyperscan 5 database in memory (host byte order):
// OFFSET | SIZE | FIELD    | MEANING
//      0 |    4 | magic    | 0xdbdbdbdb
//      8 |    4 | length   | bytes of bytecode
//     24 |    4 | crc32    | CRC-32C of the bytecode (initial value 0)
//     36 |    4 | bytecode | offset of the bytecode from the header
constexpr size_t kHsLengthOffset = 8;
constexpr size_t kHsCrcOffset = 24;
constexpr size_t kHsBytecodeOffset = 36;

uint32_t u32_at(const void *base, size_t offset) {
  return tavo::load_at<uint32_t>(static_cast<const unsigned char *>(base) + offset);
}

// The database list lies inside the mapping up to and including its ending
// entry, and every entry before that names a whole, intact database inside
// the mapping.
bool databases_valid(pd_view view, uint64_t list) {
  if (!pd_valid_offset(list)) return true;
  for (uint64_t i = 0; i <= view.length / 8; ++i) {
    const unsigned char *entry = pd_bytes(view, list + 8 * i, 8);
    if (entry == nullptr) return false;
    uint64_t off;
    memcpy(&off, entry, sizeof off);
    if (!pd_valid_offset(off)) return true;
    const hs_database_t *db = pd_hs_database(view, off);
    size_t size = 0;
    if (db == nullptr || hs_database_size(db, &size) != HS_SUCCESS) return false;
    if (!hs_database_intact(db, size)) return false;
  }
  return false;
}

// bit_words sizes the match bits on the stack of every match: it must lie
// in 0..kPdMaxBitWords, and initial_bits must be a valid offset of that many
// words inside the mapping (with 0 words, a valid offset at or before the
// end), since every match starts from them.
bool match_bits_valid(pd_view view) {
  int32_t words = pd_bit_words(view);
  return words >= 0 && pd_words(view, pd_header(view)->initial_bits, words) != nullptr;
}

// One scratch for every listed database; null when any allocation fails.
hs_scratch_t *scratch_for_all(pd_view view, uint64_t list) {
  hs_scratch_t *scratch = nullptr;
  if (!pd_valid_offset(list)) return nullptr;
  for (uint64_t i = 0;; ++i) {
    uint64_t off = pd_offset_at(view, list, i);
    if (!pd_valid_offset(off)) return scratch;
    if (hs_alloc_scratch(pd_hs_database(view, off), &scratch) != HS_SUCCESS) {
      hs_free_scratch(scratch);
      return nullptr;
    }
  }
}

int ignore_match(unsigned int, unsigned long long, unsigned long long, unsigned int, void *) { return 0; }

// Runs every listed database once over a short text with the scratch, so
// that the first check after a load finds the scanner's code, its tables
// and the scratch already in memory instead of faulting them in.
void warm_databases(pd_view view, uint64_t list, hs_scratch_t *scratch) {
  static constexpr char kText[] = "warm /a.php?x=1";
  if (scratch == nullptr || !pd_valid_offset(list)) return;
  for (uint64_t i = 0;; ++i) {
    uint64_t off = pd_offset_at(view, list, i);
    if (!pd_valid_offset(off)) return;
    (void)hs_scan(pd_hs_database(view, off), kText, sizeof kText - 1, 0, scratch, ignore_match, nullptr);
  }
}

// Touches the pages of stack a check may use (its path and value work
// areas), once, so that they need no page faults on the first check.
__attribute__((noinline)) void touch_check_stack() {
  volatile unsigned char area[64 * 1024];
  for (size_t i = 0; i < sizeof area; i += 4096) area[i] = 0;
  area[sizeof area - 1] = 0;
}

// Releases index, scratch, mapping and descriptor, forgetting each.
void release() {
  pattern_index_free(&g_pd.index);
  if (g_pd.scratch != nullptr) hs_free_scratch(g_pd.scratch);
  g_pd.scratch = nullptr;
  if (g_pd.mapping != nullptr) munmap(g_pd.mapping, g_pd.length);
  g_pd.mapping = nullptr;
  g_pd.length = 0;
  if (g_pd.fd != -1) close(g_pd.fd);
  g_pd.fd = -1;
  g_pd.load = 0;
}

// The candidate to use: the only one that exists, or the later one by
// whole seconds (the versioned one on a tie); null when neither exists.
const char *choose_path() {
  switch (newer_file(g_pd.versioned_path, g_pd.plain_path)) {
    case file_choice::kFirst:
      return g_pd.versioned_path;
    case file_choice::kSecond:
      return g_pd.plain_path;
    case file_choice::kNeither:
      break;
  }
  return nullptr;
}

}  // namespace

bool hs_database_intact(const hs_database_t *db, uint64_t size) {
  uint64_t length = u32_at(db, kHsLengthOffset);
  uint64_t bytecode = u32_at(db, kHsBytecodeOffset);
  if (bytecode > size || length > size - bytecode || length > 0x7fffffff) return false;
  const auto *code = reinterpret_cast<const unsigned char *>(db) + bytecode;
  return crc32_iscsi(const_cast<unsigned char *>(code), static_cast<int>(length), 0) ==
         u32_at(db, kHsCrcOffset);
}

}  // namespace tavo

using tavo::g_pd;


void tavo_pd_set_v2_database_paths(const char *versioned_path, const char *plain_path) {
  if (versioned_path != nullptr) g_pd.versioned_path = versioned_path;
  if (plain_path != nullptr) g_pd.plain_path = plain_path;
}

int tavo_pd_database_init(void) {
  const char *path = tavo::choose_path();
  if (path == nullptr) return 0;
  char *db_path = tavo::current_db_path();
  strncpy(db_path, path, tavo::kDbPathSize - 1);
  db_path[tavo::kDbPathSize - 1] = '\0';
  if (hs_valid_platform() != HS_SUCCESS) return 0;

  void *hint = g_pd.mapping;
  tavo::release();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return 0;
  }
  uint64_t length = static_cast<uint64_t>(st.st_size);
  void *map = mmap(hint, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    close(fd);
    return 0;
  }
  pd_view view{static_cast<const unsigned char *>(map), length};
  const pattern_db_header *header = pd_header(view);
  bool valid = header != nullptr && header->magic == tavo::kPdMagic &&
               header->version == tavo::kPdVersion && tavo::match_bits_valid(view) &&
               tavo::databases_valid(view, header->database_list);
  // A failed index allocation leaves the index empty: checks then read the
  // mapping directly, and the list test walks the database list.
  tavo::pattern_index index{};
  if (valid) {
    (void)tavo::pattern_index_build(view, &index);
    valid = tavo::named_databases_listed(view, index);
  }
  if (!valid) {
    tavo::pattern_index_free(&index);
    munmap(map, length);
    close(fd);
    return 0;
  }
  g_pd.index = index;
  g_pd.mapping = static_cast<unsigned char *>(map);
  g_pd.length = length;
  g_pd.fd = fd;
  g_pd.scratch = tavo::scratch_for_all(view, header->database_list);
  g_pd.load = ++tavo::g_loads;
  tavo::warm_databases(view, header->database_list, g_pd.scratch);
  tavo::touch_check_stack();
  return 1;
}

void tavo_pd_database_deinit(void) { tavo::release(); }

void tavo_set_database_version(int version) { g_pd.database_version = version; }

int tavo_get_database_version(void) { return g_pd.database_version; }

void tavo_pd_database_make_info(const function_entry *entry, unsigned char *info) {
  uint64_t flags;
  memcpy(&flags, &entry->flags, sizeof flags);
  info[0] = static_cast<unsigned char>(entry->letter);
  info[1] = flags != 0 ? 0x64 : 0x30;
  info[2] = static_cast<unsigned char>(0x30 + 0x10 * (flags & 1) +
                                       0x10 * ((static_cast<uint32_t>(flags) & 0x7DE8) != 0));
}
