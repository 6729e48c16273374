// Stored records of the pattern database (".rules.v2").
//
// Design and invariants:
//  - The file is mapped read-only; records refer to each other by unsigned
//    64-bit offsets from the first byte of the mapping, never by addresses.
//    An offset is valid when it is neither 0 nor all ones; an invalid offset
//    means absent and ends a list.
//  - All integers are little-endian. Records keep natural x86-64 offsets but
//    are declared with alignment 1, so that a record at any offset is read
//    with loads valid at any address (a damaged file may use odd offsets).
//  - Records are reached ONLY through the helpers of ruledb/offsets.h, which
//    check every offset against the mapping before turning it into a pointer.
//  - Variable-length tails (masks, offset lists, compiled patterns) are
//    described by the helpers, which bound them by bit_words and the mapping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ruledb/records.h"

namespace tavo {

inline constexpr uint64_t kPdMagic = 0x3600360036003600ULL;
inline constexpr uint64_t kPdVersion = 1792;
inline constexpr uint64_t kPdInvalidOffset = ~0ULL;  // also 0

// Largest bit_words a database may declare: match_bits lives on the stack
// of each match, so the count is bounded (64 words = 4096 condition bits).
inline constexpr int32_t kPdMaxBitWords = 64;

// function_entry.flags: scans and tests of match_rules.
inline constexpr uint64_t kFnInfoBit = 0x1;  // read by make_info and listings only
inline constexpr uint64_t kFnScanValue = 0x4;
inline constexpr uint64_t kFnScanParams = 0x8;
inline constexpr uint64_t kFnScanScript = 0x10;
inline constexpr uint64_t kFnScanFirstParam = 0x20;
inline constexpr uint64_t kFnScanSecondParam = 0x40;
inline constexpr uint64_t kFnExcludeParams = 0x80;   // 0x80 or 0x100
inline constexpr uint64_t kFnExcludeParams2 = 0x100;
inline constexpr uint64_t kFnExcludeScript = 0x200;
inline constexpr uint64_t kFnDomains = 0x400;
inline constexpr uint64_t kFnMailHeuristic = 0x800;
inline constexpr uint64_t kFnFopenMode = 0x1000;
inline constexpr uint64_t kFnDangerousFile = 0x2000;  // 0x2000 or 0x4000
inline constexpr uint64_t kFnDangerousOrExcluded = 0x4000;

// Bits of word 0 of match_bits with a fixed meaning in the engine.
inline constexpr uint64_t kBitScriptRulesMayDecide = 0x2;
inline constexpr uint64_t kBitScansValue = 0x4;
inline constexpr uint64_t kBitScansParams = 0x8;
inline constexpr uint64_t kBitScansScript = 0x10;
inline constexpr uint64_t kBitParamExcluded = 0x80;
inline constexpr uint64_t kBitNoParamExcluded = 0x100;
inline constexpr uint64_t kBitScriptNotExcluded = 0x200;
inline constexpr uint64_t kBitBlacklistedDomain = 0x400;
inline constexpr uint64_t kBitSendsMail = 0x800;
inline constexpr uint64_t kBitFopenNotReadOnly = 0x1000;
inline constexpr uint64_t kBitDangerousFile = 0x2000;
inline constexpr uint64_t kBitDangerousOrExcluded = 0x4000;

// Bit numbers below this one are the engine's fixed bits of word 0; the
// rule compiler assigns condition bits from here on.
inline constexpr int32_t kFirstFreeBit = 16;

}  // namespace tavo

// pattern_db_header (at offset 0; 96 bytes, then the function offsets):
// OFFSET | SIZE | FIELD          | MEANING
//      0 |    8 | magic          | 0x3600360036003600
//      8 |    8 | version        | 1792
//     16 |    4 | signature      | signed 32-bit
//     20 |    4 | bit_words      | 64-bit words of match_bits (signed)
//     24 |    4 | plain_ids      | Hyperscan ids below this are bit numbers
//     28 |    4 | (padding)      |
//     32 |    8 | initial_bits   | offset of bit_words words
//     40 |    8 | catalog        | not read by the library: offset of the rule
//        |      |                | compiler's catalog (names, pattern texts)
//     48 |    8 | confirm_table  | offset of an array of confirm_entry offsets
//     56 |    8 | database_list  | offset of Hyperscan database offsets, ended by an invalid one
//     64 |    8 | exclusion_db   | Hyperscan database of exclusion patterns
//     72 |    8 | domain_db      | Hyperscan database of blacklisted domains
//     80 |    8 | rinit_function | function_entry of the request-start check
//     88 |    8 | fopen_function | function_entry of fopen
//     96 |  8*n | functions      | function_entry offsets, ended by an invalid one
struct TAVO_STORED pattern_db_header {
  uint64_t magic;
  uint64_t version;
  int32_t signature;
  int32_t bit_words;
  uint32_t plain_ids;
  uint32_t pad0;
  uint64_t initial_bits;
  uint64_t catalog;
  uint64_t confirm_table;
  uint64_t database_list;
  uint64_t exclusion_db;
  uint64_t domain_db;
  uint64_t rinit_function;
  uint64_t fopen_function;
  // uint64_t functions[] follows
};

// confirm_entry (16 bytes, then the compiled pattern in place):
// OFFSET | SIZE | FIELD     | MEANING
//      0 |    4 | bit       | bit to set when the pattern confirms
//      4 |    4 | (padding) |
//      8 |    8 | extra     | offset of study data, or invalid for none
//     16 | rest | code      | PCRE compiled image
struct TAVO_STORED confirm_entry {
  int32_t bit;
  uint32_t pad0;
  uint64_t extra;
  // unsigned char code[] follows
};

// function_entry (64 bytes, then the offset lists):
// OFFSET | SIZE | FIELD           | MEANING
//      0 |    8 | name            | offset of the terminated function name
//      8 |    1 | letter          | signed 8-bit; counter id 400 + letter
//      9 |    7 | (padding)       |
//     16 |    8 | flags           | scans and tests (kFn*)
//     24 |    8 | data_db         | database over the checked value (0x4)
//     32 |    8 | params_db       | over each parameter value (0x8)
//     40 |    8 | script_db       | over the script name (0x10)
//     48 |    8 | first_param_db  | over the first parameter value (0x20)
//     56 |    8 | second_param_db | over the second parameter value (0x40)
//     64 |  8*n | lists           | suppression_entry offsets, an invalid one,
//        |      |                 | pattern_rule offsets, an invalid one
struct TAVO_STORED function_entry {
  uint64_t name;
  int8_t letter;
  unsigned char pad0[7];
  uint64_t flags;
  uint64_t data_db;
  uint64_t params_db;
  uint64_t script_db;
  uint64_t first_param_db;
  uint64_t second_param_db;
  // uint64_t lists[] follows
};

// suppression_entry (8 bytes, then bit_words mask words):
// OFFSET | SIZE        | FIELD     | MEANING
//      0 |           4 | bit       | bit to clear (with 0x2 of word 0)
//      4 |           4 | (padding) |
//      8 | 8*bit_words | mask      | every bit here set: the entry applies
struct TAVO_STORED suppression_entry {
  int32_t bit;
  uint32_t pad0;
  // uint64_t mask[] follows
};

// pattern_rule (32 bytes, then bit_words mask words):
// OFFSET | SIZE        | FIELD     | MEANING
//      0 |           4 | id        | rule id
//      4 |           4 | kind      | as rule_record.kind
//      8 |           4 | level     | as rule_record.level
//     12 |           4 | (padding) |
//     16 |           8 | group     | offset of the pattern_group; invalid: never matches
//     24 |           8 | info      | offset handed to the caller (null when invalid)
//     32 | 8*bit_words | mask      | bits that must all be set
struct TAVO_STORED pattern_rule {
  uint32_t id;
  int32_t kind;
  int32_t level;
  uint32_t pad0;
  uint64_t group;
  uint64_t info;
  // uint64_t mask[] follows
};

// pattern_group (12 bytes):
// OFFSET | SIZE | FIELD     | MEANING
//      0 |    4 | id        | group id
//      4 |    4 | (padding) |
//      8 |    4 | global    | non-zero: takes part in every check
struct TAVO_STORED pattern_group {
  int32_t id;
  uint32_t pad0;
  int32_t global;
};

static_assert(sizeof(pattern_db_header) == 96);
static_assert(offsetof(pattern_db_header, magic) == 0);
static_assert(offsetof(pattern_db_header, version) == 8);
static_assert(offsetof(pattern_db_header, signature) == 16);
static_assert(offsetof(pattern_db_header, bit_words) == 20);
static_assert(offsetof(pattern_db_header, plain_ids) == 24);
static_assert(offsetof(pattern_db_header, initial_bits) == 32);
static_assert(offsetof(pattern_db_header, catalog) == 40);
static_assert(offsetof(pattern_db_header, confirm_table) == 48);
static_assert(offsetof(pattern_db_header, database_list) == 56);
static_assert(offsetof(pattern_db_header, exclusion_db) == 64);
static_assert(offsetof(pattern_db_header, domain_db) == 72);
static_assert(offsetof(pattern_db_header, rinit_function) == 80);
static_assert(offsetof(pattern_db_header, fopen_function) == 88);

static_assert(sizeof(confirm_entry) == 16);
static_assert(offsetof(confirm_entry, bit) == 0 && offsetof(confirm_entry, extra) == 8);

static_assert(sizeof(function_entry) == 64);
static_assert(offsetof(function_entry, name) == 0);
static_assert(offsetof(function_entry, letter) == 8);
static_assert(offsetof(function_entry, flags) == 16);
static_assert(offsetof(function_entry, data_db) == 24);
static_assert(offsetof(function_entry, params_db) == 32);
static_assert(offsetof(function_entry, script_db) == 40);
static_assert(offsetof(function_entry, first_param_db) == 48);
static_assert(offsetof(function_entry, second_param_db) == 56);

static_assert(sizeof(suppression_entry) == 8);
static_assert(offsetof(suppression_entry, bit) == 0);

static_assert(sizeof(pattern_rule) == 32);
static_assert(offsetof(pattern_rule, id) == 0 && offsetof(pattern_rule, kind) == 4 &&
              offsetof(pattern_rule, level) == 8 && offsetof(pattern_rule, group) == 16 &&
              offsetof(pattern_rule, info) == 24);

static_assert(sizeof(pattern_group) == 12);
static_assert(offsetof(pattern_group, id) == 0 && offsetof(pattern_group, global) == 8);
