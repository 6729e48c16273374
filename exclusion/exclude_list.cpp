// Loading the compiled exclusion pattern.
//
// The file holds a PCRE 8 saved-pattern image, used in place as a compiled
// pattern: nothing is compiled, converted or studied here. The modification
// time is stamped before the read, so a load that fails is not tried again
// until the file's time moves forward.
//
// A file read while exclcomp is still writing it, or damaged later, can still
// begin with PCRE's magic number. pcre_exec trusts the image's header, so
// before the bytes become the loaded pattern the header is checked against
// the file length (see is_whole_pattern_image); a file that fails the check
// is dropped exactly like a short read.

#include "exclusion/exclude_list.h"

#include <pcre.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exclusion/paths.h"

tavo_timestamp stat_rgx_time = {0, 0};

namespace {

struct exclude_list_state {
  void *pattern = nullptr;
  int option = 1;
  char db_path[tavo::kDbPathSize] = {};
};

exclude_list_state g_exclude;

// Header of a PCRE 8 compiled image, in host byte order (x86-64: little
// endian). Only the fields checked here are named.
//
// OFFSET | SIZE | FIELD              | MEANING
//      0 |    4 | magic_number       | 0x50435245 ("PCRE")
//      4 |    4 | size               | total bytes of the image
//      8 |   16 | options .. limits  | (not checked)
//     24 |   10 | first_char .. refs | (not checked)
//     34 |    2 | name_table_offset  | offset of the name table: always 64
//     36 |    2 | name_entry_size    | bytes per name table entry
//     38 |    2 | name_count         | entries in the name table
//     40 |    8 | ref_count, dummies | (not checked)
//     48 |    8 | tables             | character tables; null for built-ins
//     56 |    8 | nullpad            | zero
constexpr size_t kPcreHeaderSize = 4 + 4 + 16 + 10 + 2 + 2 + 2 + 8 + 8 + 8;
static_assert(kPcreHeaderSize == 64);

uint32_t read_u32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

uint16_t read_u16(const unsigned char *p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

uint64_t read_u64(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// First and last opcode of every compiled pattern: the outer bracket and
// the end marker.
constexpr unsigned char kOpBra = 0x83;
constexpr unsigned char kOpEnd = 0x00;

// A name table as pcre_compile writes it: count entries of entry_size
// bytes after the header, each a big-endian group number from 1 to the
// capture count, then the name and its terminator inside the entry, the
// names in ascending order. REQUIRES: the table lies inside the image.
bool name_table_sound(const unsigned char *image, size_t entry_size, size_t count,
                      unsigned top_bracket) {
  if (count == 0) return true;
  if (entry_size < 2 + 2) return false;  // number, one name byte, terminator
  const unsigned char *previous = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char *entry = image + kPcreHeaderSize + i * entry_size;
    unsigned group = (entry[0] << 8) | entry[1];
    if (group < 1 || group > top_bracket) return false;
    const auto *name = reinterpret_cast<const char *>(entry + 2);
    if (memchr(name, '\0', entry_size - 2) == nullptr || name[0] == '\0') return false;
    if (previous != nullptr && strcmp(reinterpret_cast<const char *>(previous), name) >= 0) {
      return false;
    }
    previous = entry + 2;
  }
  return true;
}

int64_t stamp_ns(int64_t seconds, int64_t nanoseconds) {
  return seconds * 1000000000 + nanoseconds;
}

void drop_pattern() {
  free(g_exclude.pattern);
  g_exclude.pattern = nullptr;
}

}  // namespace

namespace tavo {

char *current_db_path() { return g_exclude.db_path; }

const void *loaded_exclude_pattern() { return g_exclude.pattern; }

bool exclude_check_enabled() { return g_exclude.option != 0; }

bool is_whole_pattern_image(const void *image, size_t size) {
  if (size < kPcreHeaderSize) return false;
  const auto *bytes = static_cast<const unsigned char *>(image);
  if (read_u32(bytes) != tavo::kPcreMagicHost) return false;
  if (read_u32(bytes + 4) != size) return false;
  if (read_u64(bytes + tavo::kPcreTablesOffset) != 0 || read_u64(bytes + 56) != 0) return false;
  // pcre_exec starts the opcodes right after the name table, which
  // pcre_compile always puts right after the header; any other offset
  // would make it run the opcodes from the middle of the image.
  if (read_u16(bytes + 34) != kPcreHeaderSize) return false;
  size_t names_end = read_u16(bytes + 34) +
                     static_cast<size_t>(read_u16(bytes + 36)) * read_u16(bytes + 38);
  if (names_end >= size) return false;
  // The opcodes start right after the name table, so its entry size and
  // count decide where pcre_exec begins: the table must read as the one
  // pcre_compile writes, and the code must open with a bracket and close
  // with the end opcode.
  if (!name_table_sound(bytes, read_u16(bytes + 36), read_u16(bytes + 38), read_u16(bytes + 30))) {
    return false;
  }
  if (bytes[names_end] != kOpBra || bytes[size - 1] != kOpEnd) return false;
  // PCRE's own reading of the header must agree (same build, byte order).
  size_t reported = 0;
  if (pcre_fullinfo(static_cast<const pcre *>(image), nullptr, PCRE_INFO_SIZE, &reported) != 0) {
    return false;
  }
  return reported == size;
}

}  // namespace tavo

void tavo_load_exclude_list(const char * /*unused*/) {
  struct stat st;
  if (stat(tavo::kCompiledPatternPath, &st) != 0) return;
  if (st.st_size <= 0) return;
  int64_t mtime = stamp_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (mtime <= stamp_ns(stat_rgx_time.tv_sec, stat_rgx_time.tv_nsec)) return;
  stat_rgx_time.tv_sec = st.st_mtim.tv_sec;
  stat_rgx_time.tv_nsec = st.st_mtim.tv_nsec;

  drop_pattern();
  size_t size = static_cast<size_t>(st.st_size);
  void *buffer = calloc(1, size);
  if (buffer == nullptr) return;
  FILE *in = fopen(tavo::kCompiledPatternPath, "rb");
  if (in == nullptr) {
    free(buffer);
    return;
  }
  bool whole = fread(buffer, 1, size, in) == size;
  fclose(in);
  if (!whole || !tavo::is_whole_pattern_image(buffer, size)) {
    free(buffer);
    return;
  }
  g_exclude.pattern = buffer;
}

void tavo_free_exclude_list(void) { drop_pattern(); }

void tavo_set_exclude_list_opt(int option) { g_exclude.option = option; }

const char *tavo_get_current_db_path(void) { return g_exclude.db_path; }
