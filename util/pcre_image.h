// PCRE 8 compiled images as this system stores them: the compiled
// exclusion pattern file, and every pattern inside a rules dump or the
// pattern database, is a saved image used in place by pcre_exec. The
// constants and the whole-image check here are shared by every reader of
// such images (exclusion, ruledb, engine).
//
// Header of an image, in host byte order (x86-64: little endian). Only the
// fields the readers look at are named.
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
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

// The magic number as the image's first 32-bit word, in the byte order of
// the machine that compiled it (this host's order once converted).
inline constexpr uint32_t kPcreMagic = 0x50435245;
inline constexpr size_t kPcreHeaderSize = 4 + 4 + 16 + 10 + 2 + 2 + 2 + 8 + 8 + 8;
static_assert(kPcreHeaderSize == 64);
// Offset of the character-table pointer, null for the built-in tables.
inline constexpr size_t kPcreTablesOffset = 48;

// Size of the offsets vector handed to every pcre_exec call: room for the
// whole match and nine groups, the three ints per pair PCRE asks for.
inline constexpr int kPcreOffsetsSize = 30;
static_assert(kPcreOffsetsSize % 3 == 0);

// True when a pcre_exec result code rc says the subject matched. PCRE
// returns 0 for a match whose groups do not all fit the offsets vector
// (more than nine capturing groups in a 30-int vector): still a match,
// only the offsets are incomplete, and no caller reads them. Negative
// codes are no match or an error.
inline bool pcre_matched(int rc) { return rc >= 0; }

// Returns true when image (size bytes, as read from a compiled pattern
// file) is a whole PCRE 8 saved-pattern image that is safe to hand to
// pcre_exec: its magic number and its recorded size agree with the length,
// its opcodes start where pcre_compile puts them (right after the header's
// name table) and it carries no table pointer. The opcodes themselves are
// trusted: PCRE offers no way to validate them.
bool is_whole_pattern_image(const void *image, size_t size);

}  // namespace tavo
