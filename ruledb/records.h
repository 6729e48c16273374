// Stored records of the rules dump: global_data at pointer 0 and the rule
// records, groups and RCE patterns it links to.
//
// Design and invariants:
//  - A rules dump is a region of the region allocator. Blocks in a region are
//    not aligned, so every record here can start at any address. The records
//    are therefore declared with alignment 1 (TAVO_STORED): the compiler then
//    emits loads and stores that are valid at any address, and no field is
//    ever read through a misaligned pointer of a wider type.
//  - Inside a record the fields keep the natural x86-64 offsets (explicit
//    padding members), little-endian integers, 8-byte pointers. Every offset
//    and size is checked below with static_assert.
//  - Every pointer field is an absolute address into the same region, valid
//    once the region has been restored or mapped; lists end at null.
//  - Rows that the library never reads (reserved_*) are free for the
//    producer. The rule compiler keeps there the source text of a pattern
//    (stored_regex.source, rce_pattern.source) so that a dump can be decoded
//    back into its rule source; the library ignores them.
//  - A map field holds a typed_map (32 bytes: 16-byte map header, ref, slot)
//    and a set field a rev_ordered_set (24 bytes) exactly as the containers
//    store them; stored_map and stored_set are their alignment-1 views.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavo.h"

#define TAVO_STORED __attribute__((packed, aligned(1)))

namespace tavo {

// Compiled-pattern presence test shared by every user: size > 0.
inline constexpr int32_t kRegexPresentMin = 1;

// param_matcher.type and script_matcher.type.
inline constexpr uint32_t kMatchLiteral = 1;  // prefix (param) or suffix (script)
inline constexpr uint32_t kMatchRegex = 2;

// rule_record.rule_class.
inline constexpr int32_t kClassDangerousFile = 1;
inline constexpr int32_t kClassDangerousOrExcluded = 2;

// rule_record.flags.
inline constexpr int32_t kRuleFlagTarget1 = 1;
inline constexpr int32_t kRuleFlagTarget2 = 2;
inline constexpr int32_t kRuleFlagTarget4 = 4;
inline constexpr int32_t kRuleFlagRequestStart = 8;

// rule_record.quick_mode.
inline constexpr uint32_t kQuickPattern = 0;
inline constexpr uint32_t kQuickPrefix = 1;

// Size of global_data, cleared whole when the global copy is freed.
inline constexpr size_t kGlobalDataSize = 2392;

}  // namespace tavo

struct rule_record;

// typed_map as stored in a region (32 bytes), little-endian:
// OFFSET | SIZE | FIELD        | MEANING
//      0 |    8 | buckets      | bucket array (bucket_count pointers) or null
//      8 |    4 | bucket_count | 0 or a power of two
//     12 |    4 | node_count   | number of keys
//     16 |    8 | ref          | last lookup result (written by lookups)
//     24 |    8 | slot         | value to insert (pointer-sized element)
struct TAVO_STORED stored_map {
  void *buckets;
  uint32_t bucket_count;
  uint32_t node_count;
  void *ref;
  void *slot;
};

// rev_ordered_set as stored in a region (24 bytes):
// OFFSET | SIZE | FIELD    | MEANING
//      0 |    8 | items    | capacity pointers; 0..count-1 are reversed strings
//      8 |    4 | count    | stored strings
//     12 |    4 | capacity | slots of items
//     16 |    8 | region   | region the strings were allocated from
struct TAVO_STORED stored_set {
  char **items;
  uint32_t count;
  uint32_t capacity;
  void *region;
};

// stored_regex (40 bytes), a compiled pattern slot:
// OFFSET | SIZE | FIELD      | MEANING
//      0 |    4 | size       | > 0 when code holds a compiled pattern
//      4 |    4 | (padding)  |
//      8 |    8 | code       | PCRE 8 compiled image
//     16 |    8 | source     | not read by the library: the pattern's text
//     24 |    8 | extra      | study data for code, or null
//     32 |    4 | options    | not read by the library: PCRE compile options
//     36 |    4 | (reserved) | not read
struct TAVO_STORED stored_regex {
  int32_t size;
  uint32_t pad0;
  void *code;
  const char *source;
  void *extra;
  uint32_t options;
  uint32_t reserved;
};

// param_matcher (56 bytes), a condition on one parameter value:
// OFFSET | SIZE | FIELD       | MEANING
//      0 |    4 | type        | 1 literal prefix, 2 regex, other: no condition
//      4 |    4 | literal_len | bytes of literal (signed)
//      8 |    8 | literal     | prefix bytes (type 1)
//     16 |   40 | regex       | pattern (type 2)
struct TAVO_STORED param_matcher {
  uint32_t type;
  int32_t literal_len;
  const char *literal;
  stored_regex regex;
};

// script_matcher (64 bytes), a condition on the current script's name:
// OFFSET | SIZE | FIELD       | MEANING
//      0 |    4 | type        | 1 literal suffix, 2 regex, other: no condition
//      4 |    4 | (padding)   |
//      8 |    8 | literal     | suffix bytes (type 1)
//     16 |    8 | literal_len | bytes of literal (unsigned 64-bit)
//     24 |   40 | regex       | pattern (type 2)
struct TAVO_STORED script_matcher {
  uint32_t type;
  uint32_t pad0;
  const char *literal;
  uint64_t literal_len;
  stored_regex regex;
};

// target_map (40 bytes), a set with one rule_record list per item:
// OFFSET | SIZE | FIELD      | MEANING
//      0 |   24 | set        | the keys
//     24 |    8 | lists      | lists[i]: first entry for the set's item i
//     32 |    4 | list_count | elements of lists; > 0 marks a present map
//     36 |    4 | (padding)  |
struct TAVO_STORED target_map {
  stored_set set;
  rule_record **lists;
  int32_t list_count;
  uint32_t pad0;
};

// rule_record (464 bytes), one rule; also a false-positive entry (source,
// pattern, next):
// OFFSET | SIZE | FIELD              | MEANING
//      0 |    8 | id                 | rule id (low 32 bits count)
//      8 |    8 | info               | handed to the caller unchanged
//     16 |    8 | source             | false-positive entries: null skip, "A..." empty value
//     24 |   40 | pattern            | main pattern, anchored
//     64 |    4 | no_fp_check        | 1: match without false-positive test
//     68 |    4 | (padding)          |
//     72 |   56 | param_match        | some (or the first) parameter value
//    128 |   56 | first_param_match  | the first parameter value
//    184 |   56 | second_param_match | the second parameter value
//    240 |    8 | param_suffix       | some parameter value ends with these bytes
//    248 |    8 | param_suffix_len   | length of param_suffix
//    256 |   64 | script_match       | the current script's name
//    320 |    4 | mail_heuristic     | 1: verdict of the mail and socket heuristic
//    324 |    4 | level              | minimum check level at most this
//    328 |    8 | (reserved)         | not read
//    336 |    8 | functions          | typed_map of function names
//    344 |    4 | use_functions      | non-zero: the function must be in functions
//    348 |    4 | kind               | 1 category 1; 4 keeps class 2 from category 2
//    352 |    4 | rule_class         | 1 dangerous file, 2 dangerous or excluded
//    356 |    4 | use_targets        | non-zero: some parameter is in targets
//    360 |   24 | targets            | rev_ordered_set of target keys
//    384 |   40 | fp_map             | own false-positive map, by script name
//    424 |    8 | next               | next rule of the list
//    432 |    4 | flags              | 1, 2, 4 target filters; 8 request start
//    436 |    1 | quick_char         | quick test byte (modes other than 0, 1)
//    437 |    3 | (padding)          |
//    440 |    8 | quick_prefix       | quick test, mode 1
//    448 |    8 | quick_prefix_len   | length of quick_prefix
//    456 |    4 | quick_mode         | 0 pattern, 1 prefix, other quick_char
//    460 |    4 | (padding)          |
struct TAVO_STORED rule_record {
  uint64_t id;
  void *info;
  const char *source;
  stored_regex pattern;
  uint32_t no_fp_check;
  uint32_t pad0;
  param_matcher param_match;
  param_matcher first_param_match;
  param_matcher second_param_match;
  const char *param_suffix;
  uint64_t param_suffix_len;
  script_matcher script_match;
  uint32_t mail_heuristic;
  int32_t level;
  uint64_t reserved0;
  stored_map *functions;
  uint32_t use_functions;
  int32_t kind;
  int32_t rule_class;
  uint32_t use_targets;
  stored_set targets;
  target_map fp_map;
  rule_record *next;
  int32_t flags;
  char quick_char;
  unsigned char pad1[3];
  const char *quick_prefix;
  uint64_t quick_prefix_len;
  uint32_t quick_mode;
  uint32_t pad2;
};

// rce_pattern (56 bytes), node of global_data.rce_patterns:
// OFFSET | SIZE | FIELD      | MEANING
//      0 |    8 | (reserved) | not read
//      8 |    8 | code       | compiled pattern
//     16 |    8 | source     | not read by the library: the pattern's text
//     24 |    8 | extra      | study data or null
//     32 |    8 | (reserved) | not read
//     40 |    4 | size       | > 0 when the pattern is present
//     44 |    4 | rce_log    | 1: a match switches the RCE logger flag on
//     48 |    8 | next       | next node or null
struct TAVO_STORED rce_pattern {
  uint64_t reserved0;
  void *code;
  const char *source;
  void *extra;
  uint64_t reserved1;
  int32_t size;
  int32_t rce_log;
  rce_pattern *next;
};

// rule_ref (16 bytes): one rule of a group.
struct TAVO_STORED rule_ref {
  rule_record *rule;
  rule_ref *next;
};

// rule_group (40 bytes as written by the rule compiler):
// OFFSET | SIZE | FIELD      | MEANING
//      0 |    4 | id         | group id
//      4 |    4 | (padding)  |
//      8 |    8 | name       | terminated group name
//     16 |    4 | (reserved) | not read
//     20 |    4 | global     | non-zero: takes part in every check
//     24 |    8 | rules      | first rule_ref
//     32 |    8 | next       | next group or null
struct TAVO_STORED rule_group {
  uint32_t id;
  uint32_t pad0;
  const char *name;
  uint32_t reserved0;
  uint32_t global;
  rule_ref *rules;
  rule_group *next;
};

// global_data (2392 bytes), region pointer number 0 of the rules dump:
// OFFSET | SIZE | FIELD          | MEANING
//      0 |    8 | rce_patterns   | first rce_pattern
//      8 |   32 | function_dict  | function name -> 3-byte function information
//     40 |   32 | domain_map     | blacklisted domain names
//     72 |   24 | (reserved)     | not read
//     96 |    8 | all_rules      | every rule_record, linked by next
//    104 |    8 | groups         | first rule_group
//    112 |   32 | letter_dict    | one-letter key -> function name
//    144 |   32 | whitelists     | script name -> whitelist entry (rebuilt at load)
//    176 |   64 | (reserved)     | not read
//    240 |   32 | function_names | further function names
//    272 |   40 | fp_map         | global false-positive map, by script name
//    312 | 2048 | (reserved)     | not read
//   2360 |    8 | signature      | signed 64-bit dump signature
//   2368 |   24 | fp_targets     | global target set
struct TAVO_STORED global_data {
  rce_pattern *rce_patterns;
  stored_map function_dict;
  stored_map domain_map;
  unsigned char reserved0[24];
  rule_record *all_rules;
  rule_group *groups;
  stored_map letter_dict;
  stored_map whitelists;
  unsigned char reserved1[64];
  stored_map function_names;
  target_map fp_map;
  unsigned char reserved2[2048];
  int64_t signature;
  stored_set fp_targets;
};

static_assert(sizeof(stored_map) == 16 + 8 + 8);
static_assert(offsetof(stored_map, buckets) == 0 && offsetof(stored_map, bucket_count) == 8 &&
              offsetof(stored_map, node_count) == 12 && offsetof(stored_map, ref) == 16 &&
              offsetof(stored_map, slot) == 24);
static_assert(sizeof(stored_set) == 8 + 4 + 4 + 8);
static_assert(offsetof(stored_set, items) == 0 && offsetof(stored_set, count) == 8 &&
              offsetof(stored_set, capacity) == 12 && offsetof(stored_set, region) == 16);

// The alignment-1 views cover exactly the containers' own records.
static_assert(sizeof(stored_map) == sizeof(typed_map));
static_assert(offsetof(stored_map, ref) == offsetof(typed_map, ref) &&
              offsetof(stored_map, slot) == offsetof(typed_map, slot));
static_assert(sizeof(stored_set) == sizeof(rev_ordered_set));
static_assert(offsetof(stored_set, count) == offsetof(rev_ordered_set, count) &&
              offsetof(stored_set, capacity) == offsetof(rev_ordered_set, capacity) &&
              offsetof(stored_set, region) == offsetof(rev_ordered_set, region));

// The map and set operations take the containers' records; they read those
// at any alignment (stored maps and sets lie unaligned in regions), so the
// compiler's warning about the wider pointer type does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Waddress-of-packed-member"
inline map_header *map_of(stored_map *m) { return reinterpret_cast<map_header *>(reinterpret_cast<uintptr_t>(m)); }
inline const map_header *map_of(const stored_map *m) {
  return reinterpret_cast<const map_header *>(reinterpret_cast<uintptr_t>(m));
}
inline typed_map *typed_of(stored_map *m) {
  return reinterpret_cast<typed_map *>(reinterpret_cast<uintptr_t>(m));
}
inline rev_ordered_set *set_of(stored_set *s) {
  return reinterpret_cast<rev_ordered_set *>(reinterpret_cast<uintptr_t>(s));
}
inline const rev_ordered_set *set_of(const stored_set *s) {
  return reinterpret_cast<const rev_ordered_set *>(reinterpret_cast<uintptr_t>(s));
}
#pragma GCC diagnostic pop

static_assert(sizeof(stored_regex) == 40);
static_assert(offsetof(stored_regex, size) == 0 && offsetof(stored_regex, code) == 8 &&
              offsetof(stored_regex, source) == 16 && offsetof(stored_regex, extra) == 24 &&
              offsetof(stored_regex, options) == 32);

static_assert(sizeof(param_matcher) == 16 + 40);
static_assert(offsetof(param_matcher, type) == 0 && offsetof(param_matcher, literal_len) == 4 &&
              offsetof(param_matcher, literal) == 8 && offsetof(param_matcher, regex) == 16);

static_assert(sizeof(script_matcher) == 24 + 40);
static_assert(offsetof(script_matcher, type) == 0 && offsetof(script_matcher, literal) == 8 &&
              offsetof(script_matcher, literal_len) == 16 && offsetof(script_matcher, regex) == 24);

static_assert(sizeof(target_map) == 24 + 8 + 4 + 4);
static_assert(offsetof(target_map, set) == 0 && offsetof(target_map, lists) == 24 &&
              offsetof(target_map, list_count) == 32);

static_assert(sizeof(rule_record) == 464);
static_assert(offsetof(rule_record, id) == 0);
static_assert(offsetof(rule_record, info) == 8);
static_assert(offsetof(rule_record, source) == 16);
static_assert(offsetof(rule_record, pattern) == 24);
static_assert(offsetof(rule_record, no_fp_check) == 64);
static_assert(offsetof(rule_record, param_match) == 72);
static_assert(offsetof(rule_record, first_param_match) == 128);
static_assert(offsetof(rule_record, second_param_match) == 184);
static_assert(offsetof(rule_record, param_suffix) == 240);
static_assert(offsetof(rule_record, param_suffix_len) == 248);
static_assert(offsetof(rule_record, script_match) == 256);
static_assert(offsetof(rule_record, mail_heuristic) == 320);
static_assert(offsetof(rule_record, level) == 324);
static_assert(offsetof(rule_record, functions) == 336);
static_assert(offsetof(rule_record, use_functions) == 344);
static_assert(offsetof(rule_record, kind) == 348);
static_assert(offsetof(rule_record, rule_class) == 352);
static_assert(offsetof(rule_record, use_targets) == 356);
static_assert(offsetof(rule_record, targets) == 360);
static_assert(offsetof(rule_record, fp_map) == 384);
static_assert(offsetof(rule_record, next) == 424);
static_assert(offsetof(rule_record, flags) == 432);
static_assert(offsetof(rule_record, quick_char) == 436);
static_assert(offsetof(rule_record, quick_prefix) == 440);
static_assert(offsetof(rule_record, quick_prefix_len) == 448);
static_assert(offsetof(rule_record, quick_mode) == 456);

static_assert(sizeof(rce_pattern) == 56);
static_assert(offsetof(rce_pattern, code) == 8 && offsetof(rce_pattern, extra) == 24 &&
              offsetof(rce_pattern, size) == 40 && offsetof(rce_pattern, rce_log) == 44 &&
              offsetof(rce_pattern, next) == 48);

static_assert(sizeof(rule_ref) == 16);
static_assert(offsetof(rule_ref, rule) == 0 && offsetof(rule_ref, next) == 8);

static_assert(sizeof(rule_group) == 40);
static_assert(offsetof(rule_group, id) == 0 && offsetof(rule_group, name) == 8 &&
              offsetof(rule_group, global) == 20 && offsetof(rule_group, rules) == 24 &&
              offsetof(rule_group, next) == 32);

static_assert(sizeof(global_data) == tavo::kGlobalDataSize);
static_assert(offsetof(global_data, rce_patterns) == 0);
static_assert(offsetof(global_data, function_dict) == 8);
static_assert(offsetof(global_data, domain_map) == 40);
static_assert(offsetof(global_data, all_rules) == 96);
static_assert(offsetof(global_data, groups) == 104);
static_assert(offsetof(global_data, letter_dict) == 112);
static_assert(offsetof(global_data, whitelists) == 144);
static_assert(offsetof(global_data, function_names) == 240);
static_assert(offsetof(global_data, fp_map) == 272);
static_assert(offsetof(global_data, signature) == 2360);
static_assert(offsetof(global_data, fp_targets) == 2368);

static_assert(alignof(rule_record) == 1 && alignof(global_data) == 1,
              "stored records must be readable at any address inside a region");
