// The whole-image check of PCRE 8 saved patterns (see pcre_image.h).
//
// A file read while exclcomp is still writing it, or damaged later, can
// still begin with PCRE's magic number, and pcre_exec trusts the image's
// header; so the header is checked against the length before the bytes are
// used as a compiled pattern.

#include "util/pcre_image.h"

#include <pcre.h>

#include <cstring>

#include "util/unaligned.h"

namespace tavo {
namespace {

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

}  // namespace

bool is_whole_pattern_image(const void *image, size_t size) {
  if (size < kPcreHeaderSize) return false;
  const auto *bytes = static_cast<const unsigned char *>(image);
  if (load_at<uint32_t>(bytes) != kPcreMagic) return false;
  if (load_at<uint32_t>(bytes + 4) != size) return false;
  if (load_at<uint64_t>(bytes + kPcreTablesOffset) != 0 || load_at<uint64_t>(bytes + 56) != 0) return false;
  // pcre_exec starts the opcodes right after the name table, which
  // pcre_compile always puts right after the header; any other offset
  // would make it run the opcodes from the middle of the image.
  if (load_at<uint16_t>(bytes + 34) != kPcreHeaderSize) return false;
  size_t names_end = load_at<uint16_t>(bytes + 34) +
                     static_cast<size_t>(load_at<uint16_t>(bytes + 36)) * load_at<uint16_t>(bytes + 38);
  if (names_end >= size) return false;
  // The opcodes start right after the name table, so its entry size and
  // count decide where pcre_exec begins: the table must read as the one
  // pcre_compile writes, and the code must open with a bracket and close
  // with the end opcode.
  if (!name_table_sound(bytes, load_at<uint16_t>(bytes + 36), load_at<uint16_t>(bytes + 38), load_at<uint16_t>(bytes + 30))) {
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
