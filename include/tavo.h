/*
 * tavo.h - the public interface of libtavo, the runtime support library of
 * the PHP protection module, and of the exclcomp tool.
 *
 * Conventions:
 *  1. Ownership. The library owns everything it loads (regions, mappings,
 *     buffers, caches) and all process-wide state; it releases them only in
 *     its free operations. The caller owns every record it passes in and
 *     every string the library returns as a copy; copies are released with
 *     free().
 *  2. Results. Plain values: 0 and -1, 1 and 0, the small return codes that
 *     each operation lists, null pointers, index -1 for "not found".
 *  3. Null. An operation accepts null only where its comment says so.
 *  4. Threads. One call at a time per process: the library takes no lock.
 *     Per-request and per-call state is process-wide, except where an
 *     operation says it is per thread.
 *  5. Strings are NUL-terminated byte strings; no character set is assumed.
 *
 * The header is valid C99 and C++. Every declaration below is exported by
 * libtavo.so and by the exclcomp executable, and nothing else is.
 */
#ifndef TAVO_H
#define TAVO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_API __attribute__((visibility("default")))

/* ---- Exclusion patterns ------------------------------------------------ */

/* The test string of the exclcomp tool: null unless the tool was given one. */
TAVO_API extern char *test_string;

/* Compiles pattern (PCRE options 0) and writes the compiled image to path,
 * mode 0644. When test_string is set, prints "%s match\n" or "%s no match\n"
 * (anchored test when anchored is non-zero). Returns only on success; on any
 * failure prints its message to stderr and exits the process with 255. */
TAVO_API void tavo_compile_abs_regex(const char *pattern, const char *path, int anchored);

/* A modification time: seconds and nanoseconds (the layout of struct
 * timespec on x86-64). */
typedef struct tavo_timestamp {
  int64_t tv_sec;
  int64_t tv_nsec;
} tavo_timestamp;

/* Modification time of the compiled pattern file when it was last taken
 * for loading. Setting it to zero makes the next load read the file again. */
TAVO_API extern tavo_timestamp stat_rgx_time;

/* Loads "/usr/share/tavo-php-opts/pd-combined-compiled" when its modification
 * time is later than stat_rgx_time; a missing or empty file keeps the pattern
 * in hand. A damaged or incomplete image is dropped. The argument is unused. */
TAVO_API void tavo_load_exclude_list(const char *unused);

/* Releases the loaded exclusion pattern; stat_rgx_time is kept. */
TAVO_API void tavo_free_exclude_list(void);

/* 0 switches the exclusion check off, any other value on (the default). */
TAVO_API void tavo_set_exclude_list_opt(int option);

/* The path of the rule database file in use (library-owned, 4096 bytes;
 * empty until a database is loaded). Neither write nor free it. */
TAVO_API const char *tavo_get_current_db_path(void);

/* ---- Shared storage ---------------------------------------------------- */

/* Regions. A region is one contiguous piece of caller memory (its first byte
 * is its handle) from which the brp_ allocator serves blocks; all of its
 * bookkeeping lives inside it, unaligned, and structures built there refer
 * to each other by absolute addresses, so a region can be dumped to a file
 * and brought back. The caller owns the region's memory.
 * Every operation has a guarded form, which refuses a region not prepared
 * for algorithm 0 with a fixed message on stderr and its failure value, and
 * an implementation form ending in _1, which REQUIRES a prepared region.
 * One thread at a time per region. */

/* Prepares size bytes at region for algorithm alg (0 is the only one): fills
 * them with zero and writes the header. Returns 0 when prepared or when the
 * region was already prepared (then nothing changes), -1 when size < 68. */
TAVO_API int brp_malloc_init_1(void *region, uint64_t size, int alg);
/* As brp_malloc_init_1 with algorithm 0; the two are identical. */
TAVO_API int brp_malloc_init2(void *region, uint64_t size);
TAVO_API int brp_malloc_init3(void *region, uint64_t size);

/* Returns the region's algorithm number, or -1 when it is not prepared. */
TAVO_API int brp_get_alloc_alg(const void *region);

/* A block of size bytes (next-fit search); null when none fits. */
TAVO_API void *brp_malloc(void *region, uint64_t size);
TAVO_API void *brp_malloc_1(void *region, uint64_t size);

/* A zero-filled block of count * elem_size bytes; null when none fits or the
 * product is 2^31 or more. */
TAVO_API void *brp_calloc(void *region, uint32_t count, uint32_t elem_size);
TAVO_API void *brp_calloc_1(void *region, uint32_t count, uint32_t elem_size);

/* Moves the block at p (or nothing, when p is null) to a new block of size
 * bytes, copying the smaller size, and frees p. Returns the new block, or
 * null (p unchanged) when none fits or p is no block in use (message on
 * stderr). */
TAVO_API void *brp_realloc(void *region, void *p, uint64_t size);
TAVO_API void *brp_realloc_1(void *region, void *p, uint64_t size);

/* As brp_realloc, but size is taken as a signed 32-bit value, the new block
 * is zero-filled before the copy and p's data is zeroed before it is freed.
 * Aborts the process if p fails its check after the copy. */
TAVO_API void *brp_realloc_null(void *region, void *p, uint64_t size);
TAVO_API void *brp_realloc_null_1(void *region, void *p, uint64_t size);

/* Marks the block at p free (null: nothing). An address outside the blocks,
 * without a block header or of a free block gets a message on stderr and
 * changes nothing. */
TAVO_API void brp_free(void *region, void *p);
TAVO_API void brp_free_1(void *region, void *p);

/* As brp_free, but zeroes the block's data first and aborts the process
 * after the message when p is no block in use. */
TAVO_API void brp_free_null(void *region, void *p);
TAVO_API void brp_free_null_1(void *region, void *p);

/* Makes the region's pointer table of count zeroed 8-byte slots. Returns 0
 * when made or already present (then unchanged), 1 when no block fits. */
TAVO_API int brp_make_pointers_table(void *region, uint64_t count);
TAVO_API int brp_make_pointers_table_1(void *region, uint64_t count);

/* The address stored in slot i, or null when there is no such slot. */
TAVO_API void *brp_get_pointer_with_number(const void *region, uint64_t i);
TAVO_API void *brp_get_pointer_with_number_1(const void *region, uint64_t i);

/* Stores address in slot i; does nothing when there is no such slot. */
TAVO_API void brp_set_pointer_to_number(void *region, uint64_t i, const void *address);
TAVO_API void brp_set_pointer_to_number_1(void *region, uint64_t i, const void *address);

/* The region's size in bytes, or 0 when it is not prepared (no message). */
TAVO_API uint64_t brp_get_region_size(const void *region);
TAVO_API uint64_t brp_get_region_size_1(const void *region);

/* Copies into zero-filled blocks allocated with brp_calloc: a terminated
 * string; at most max_len bytes of s plus a terminator; len bytes. Null when
 * no block fits or the count is 2^31 or more. */
TAVO_API char *brp_strdup(void *region, const char *s);
TAVO_API char *brp_strndup(void *region, const char *s, uint64_t max_len);
TAVO_API void *brp_dup(void *region, const void *data, uint64_t len);

/* Dump files. A dump file holds a region's bytes scrambled with a one-byte
 * key, their checksum and the list of its pointer fields; a prepared mapped
 * file holds the region unscrambled and relocated for one fixed address. */

/* Writes region (which must be prepared) to a dump file at path, scrambled
 * with the low byte of key; its pointer fields are found by comparing it
 * with twin, the same structures built the same way at another address
 * (at least as many bytes). Neither is changed. Returns 0 when written or
 * when region is not prepared (no file), -1 when the file cannot be created
 * or written whole (then it is removed). */
TAVO_API int brp_dump_area(const void *region, const void *twin, const char *path, int key);

/* Restores the dump file at path (key: its low byte) into a new heap block
 * whose pointer fields are set for its own address. Returns the region,
 * which the caller releases with free(), or null for a missing, damaged or
 * mis-keyed file (nothing reported). */
TAVO_API void *brp_restore_dump(const char *path, unsigned int key);

/* Prepares the mapped file at mapped_path from the dump file at dump_path
 * (system key). Returns 0, or -1 on failure (perror for failed system calls
 * on the mapped file); after a failure no file is left at mapped_path. */
TAVO_API int brp_create_mmap_dump(const char *dump_path, const char *mapped_path);

/* Maps the prepared file at path privately at its recorded address. Returns
 * the region and stores in *release the function that alone may release
 * it, or returns null (*release untouched) when the file is missing, damaged
 * or the address is taken in this process (perror only for failed mmap or
 * munmap). */
TAVO_API void *brp_restore_mmap_dump(const char *path, void (**release)(void *region));

struct stat;
/* Returns stat(path, st). */
TAVO_API int stat_wrap(const char *path, struct stat *st);

/* Region inspection. Read-only; guarded forms refuse a region not prepared
 * for algorithm 0 with a message on stderr. A block is reported by its
 * header address; its data starts 11 bytes later. */

/* With p null, the first block; with p a block's data address, the block
 * after it, or the first block again after the last. Stores the block's
 * header address in *header and returns its data address; returns null and
 * stores 1 when there is no block or p is no block's data address. */
TAVO_API void *brp_get_next_region_info(const void *region, const void *p, uint64_t *header);
TAVO_API void *brp_get_next_region_info_1(const void *region, const void *p, uint64_t *header);

/* The header address where the next block search starts, or null before the
 * first allocation. */
TAVO_API void *brp_get_next_elem(const void *region);
TAVO_API void *brp_get_next_elem_1(const void *region);

/* Sum of the data sizes of all free / all used blocks (headers excluded). */
TAVO_API uint64_t brp_get_free(const void *region);
TAVO_API uint64_t brp_get_free_1(const void *region);
TAVO_API uint64_t brp_get_inuse(const void *region);
TAVO_API uint64_t brp_get_inuse_1(const void *region);

/* Writes one status letter ('U' or 'F') per block, in address order, at
 * most len - 2 of them, and a terminator to buf (len >= 2; with len 1 only
 * the terminator, with 0 nothing). Prints "Incorrect data" on stdout and
 * leaves buf alone when the region has no block. */
TAVO_API void brp_return_allocation_picture(const void *region, char *buf, uint64_t len);
TAVO_API void brp_return_allocation_picture_1(const void *region, char *buf, uint64_t len);

/* Prints one line per block and a summary line on stdout. Returns 0. */
TAVO_API int brp_return_allocation_stdout(const void *region);
TAVO_API int brp_return_allocation_stdout_1(const void *region);

/* 56 + requested_bytes + 11 * (alloc_calls + 1): the size of a region that
 * holds every block ever requested from this one. No guard. */
TAVO_API uint64_t brp_summary_allocation_size(const void *region);

/* ---- Containers -------------------------------------------------------- */

/* String-keyed hash map: chained buckets, keys are terminated strings, each
 * value is a byte copy of the size given at insertion. The layout and the
 * key hash are a stored format: maps built by the rule compiler inside rule
 * database regions are looked up and iterated by the same operations, and
 * such maps may lie at any address (the library reads them unaligned).
 * Only maps on the system heap are changed or released. All-zero header =
 * empty map. No locking: one thread at a time per map. */
struct map_node;

typedef struct map_header {
  struct map_node **buckets; /* bucket_count chain heads; null when bucket_count is 0 */
  uint32_t bucket_count;     /* 0 or a power of two */
  uint32_t node_count;       /* number of keys stored */
} map_header;

/* How callers and stored records hold a map: the header, the result of the
 * last lookup made through it (ref) and one element to insert (slot, whose
 * address and size are passed to map_set_). With a pointer element type
 * (typed_map) it is 32 bytes: header 0-15, ref 16, slot 24. */
#define TAVO_TYPED_MAP(T) \
  struct {                \
    map_header header;    \
    T *ref;               \
    T slot;               \
  }
typedef TAVO_TYPED_MAP(void *) typed_map;

/* Position of an iteration; map_iter_ gives a fresh one {0xFFFFFFFF, null}. */
typedef struct map_iterator {
  uint32_t bucket_index;
  struct map_node *node;
} map_iterator;

/* Returns a pointer to the value bytes stored under key (inside the map's
 * node: valid until the key is removed or the map released), or null when
 * absent. REQUIRES: key is a terminated string. */
TAVO_API void *map_get_(const map_header *map, const char *key);

/* Stores value_size bytes from value under a copy of key. A present key has
 * its value overwritten in place (count and order unchanged). Returns 0, or
 * -1 when an allocation failed (the map then keeps its old entries) or
 * value_size is negative. REQUIRES: a heap map. */
TAVO_API int map_set_(map_header *map, const char *key, const void *value, int value_size);

/* Adds 1 (wrapping) to the signed 32-bit value under key, or inserts key
 * with the value 1 (value_size bytes, normally 4; a larger size is padded
 * with zero bytes). Returns 0, or -1 when an allocation failed or value_size
 * is below 4. REQUIRES: a heap map. */
TAVO_API int map_increment_int_(map_header *map, const char *key, int value_size);

/* Removes key and frees its node; an absent key changes nothing. The bucket
 * count never shrinks. REQUIRES: a heap map. */
TAVO_API void map_remove_(map_header *map, const char *key);

/* Returns a fresh iterator for map_next_. */
TAVO_API map_iterator map_iter_(void);

/* Advances iter and returns the next key (inside its node), or null at the
 * end (and on every later call). Keys come in ascending bucket order, each
 * chain from its most recently linked node on. Inserting or removing a key
 * ends the iteration's validity. */
TAVO_API const char *map_next_(const map_header *map, map_iterator *iter);

/* Returns the value pointer of iter's current node, or null when it has none. */
TAVO_API void *map_value_(const map_iterator *iter);

/* Frees every node and the bucket array and zeroes the header (ref and slot
 * of a typed map are left alone); the map can be used again. REQUIRES: a
 * heap map. */
TAVO_API void map_deinit_(map_header *map);

/* Reverse-ordered string set: a sorted array of strings, each stored back to
 * front, for exact and suffix lookups by binary search. Stored inside rule
 * database regions (then read at any alignment). Keys are byte strings with
 * an explicit length and need not be terminated. Indexes are positions in
 * items; an insertion shifts every later index by one. */
typedef struct rev_ordered_set {
  char **items;      /* capacity slots: 0 to count - 1 point to the strings, the rest null */
  uint32_t count;    /* strings stored */
  uint32_t capacity; /* slots, fixed at initialisation */
  void *region;      /* region of the array and the strings, or null for the heap */
} rev_ordered_set;

/* Prepares an empty set of capacity slots, allocated from region (the
 * region allocator) or, when region is null, from the heap. When the slots
 * cannot be allocated, or capacity exceeds 0x1FFFFFFF (its byte size would
 * not fit in 32 bits), the set gets capacity 0 and refuses every insertion. */
TAVO_API void tavo_initialize_rev_ordered_set(rev_ordered_set *set, uint32_t capacity, void *region);

/* Stores the len bytes of key (reversed) in sort order. Returns the index of
 * the key's entry, new or already present, or -1 when the set is full, the
 * string cannot be allocated or key holds a zero byte; -1 changes nothing. */
TAVO_API int tavo_rev_ordered_set_insert(rev_ordered_set *set, const char *key, uint32_t len);

/* Returns the index of the entry equal to the len bytes of key, or -1. */
TAVO_API int tavo_rev_ordered_find(const rev_ordered_set *set, const char *key, uint32_t len);

/* Returns the index of the first entry on the binary search path that is a
 * suffix of the len bytes of key, or -1. Entries off that path are not
 * examined, so a stored suffix can be missed (stored a and aa, key ba: -1). */
TAVO_API int tavo_rev_ordered_find_partial(const rev_ordered_set *set, const char *key, uint32_t len);

/* Frees the strings (count ends at 0) and the slot array. The set must be
 * initialised again before reuse. */
TAVO_API void tavo_deallocated_rev_ordered_set(rev_ordered_set *set);

/* ---- Rule database ----------------------------------------------------- */

/* Values of check_result.status. */
enum tavo_status {
  TAVO_STATUS_NONE = 0,    /* the record holds no verdict */
  TAVO_STATUS_VERDICT = 1  /* the record holds a verdict */
};

/* Values of check_result.action. */
enum tavo_action {
  TAVO_ACTION_LOG_ONLY = 2, /* log mode and no rule matched: log, do not block */
  TAVO_ACTION_BLOCK = 4,    /* a rule matched: the caller blocks the call */
  TAVO_ACTION_INTERNAL = 5  /* internal verdict: tavo_result_action gives 0 */
};

/* The verdict of a check. The caller provides the record; every check
 * clears it first and fills it when a rule decides.
 *   status:     enum tavo_status: 1 the record holds a verdict, 0 none
 *   action:     enum tavo_action: 4 a rule matched, 2 log-only verdict,
 *               5 internal verdict
 *   rule_id:    id of the matched rule (low 32 bits); 0 for log-only
 *   reserved:   always 0
 *   info:       the matched rule's info, passed through unchanged
 *   recognizer: "Common recognizer", "Internal recognizer" or
 *               "Log recognizer" (static text, never freed)
 *   category:   0, 1 or 2 */
typedef struct check_result {
  int32_t status;
  int32_t action;
  uint32_t rule_id;
  uint32_t reserved;
  void *info;
  const char *recognizer;
  int32_t category;
} check_result;

/* Optional argument of tavo_make_global_copy, read during the call only. */
typedef struct global_copy_args {
  /* When set: restore exactly this rules dump file (under the lock); the
   * pattern database and the location choice are skipped. */
  const char *dump_path;
  /* When set and not beginning with "-1": read the application whitelist
   * "/usr/share/tavo-php-opts/applications/" NAME "_rules_whitelist"
   * instead of the system one. A name with "/", or "." or "..", is refused
   * and the system whitelist is read. */
  const char *app_name;
} global_copy_args;

/* Results of tavo_make_global_copy. */
enum tavo_load_result {
  TAVO_LOAD_OK = 0,             /* a rule database is loaded */
  TAVO_LOAD_NO_LOCK_FILE = 1,   /* dump_path given, lock file cannot be opened */
  TAVO_LOAD_NOTHING = 2,        /* no rules dump could be loaded */
  TAVO_LOAD_NO_ROOT = 3,        /* the rules dump has no region pointer 0 */
  TAVO_LOAD_LOCK_FAILED = 4     /* dump_path given, the lock cannot be taken */
};

/* Loads the rule database with its whitelist and script index. args may be
 * null. Returns (enum tavo_load_result):
 *   0  a rule database is loaded (pattern database or rules dump)
 *   1  dump_path given and the lock file cannot be opened (nothing changed)
 *   2  no rules dump could be loaded (everything released)
 *   3  the rules dump has no region pointer 0 (everything released)
 *   4  dump_path given and the lock cannot be taken (nothing changed)
 * Call tavo_free_global_copy before loading again. */
TAVO_API int tavo_make_global_copy(const global_copy_args *args);

/* Releases everything the last load took. */
TAVO_API void tavo_free_global_copy(void);

/* Pattern database (".rules.v2"): a file mapped read-only and scanned in
 * place. A function_entry is a record inside that mapping. */
struct function_entry;

/* Replaces the candidate paths of the pattern database (null keeps one).
 * The strings are kept by pointer: the caller keeps them alive. */
TAVO_API void tavo_pd_set_v2_database_paths(const char *versioned_path, const char *plain_path);

/* Maps the newer candidate pattern database (the versioned one on equal
 * seconds) and allocates its scan scratch. Returns 1 when a pattern database
 * is mapped and in use (even if no scratch could be had), 0 when none could
 * be used: no candidate (an earlier mapping stays), or a file that cannot be
 * mapped or fails validation (an earlier mapping is released). */
TAVO_API int tavo_pd_database_init(void);

/* Releases the pattern database; harmless when none is mapped. */
TAVO_API void tavo_pd_database_deinit(void);

/* Signature of the active database: the pattern database's, else the
 * loaded rules dump's, else 0. */
TAVO_API int64_t tavo_get_current_db_sig(void);

/* Stores and reads the database version flag (1: pattern database). */
TAVO_API void tavo_set_database_version(int version);
TAVO_API int tavo_get_database_version(void);

/* Writes the three-byte function information of entry to info: its letter,
 * 'd' or '0', and '0', '@' or 'P' for its check flags. No terminator.
 * REQUIRES: entry lies in the mapped pattern database; info has 3 bytes. */
TAVO_API void tavo_pd_database_make_info(const struct function_entry *entry, unsigned char *info);

/* Rules whitelist files (versions 3 and 4): script name -> rule ids that
 * must not fire for it. The messages below are for the module to print; the
 * library prints nothing. */
TAVO_API extern const char *STR_WL_CORRUPTED;
TAVO_API extern const char *STR_WL_INCOMPATIBLE;

/* Reads the whitelist file at path into map (a zeroed typed map), the file's
 * bytes into the process-wide whitelist buffer. With dump_fd >= 0 a textual
 * dump of the file is written there. A missing or damaged file loads nothing
 * (a damaged version 4 file: the records before the damage). Map values
 * point into the buffer and are valid until another file is read. */
TAVO_API void tavo_read_whitelist_from_file2(typed_map *map, const char *path, int dump_fd);
TAVO_API void tavo_read_whitelist_from_file(typed_map *map, const char *path);

/* 1 when rule_id is whitelisted for the current script (its own entry or
 * the entry for every script), else 0. */
TAVO_API int tavo_is_file_white_listed(uint32_t rule_id);

/* Releases a whitelist map (null is allowed) and forgets the global entry. */
TAVO_API void tavo_free_rules_whitelist(typed_map *map);

/* Gives back a whitelist buffer grown for a large file. Call after the maps
 * built from it are released. */
TAVO_API void tavo_free_wl_buffer(void);

/* Empties the per-script rules cache: releases every rule file restored
 * for a script name and forgets the names that had none and the last
 * answers remembered, so each script's rule file is read again when next
 * asked for. Despite the name, the queue buffer (tavo_queue_buffer_*) is
 * not touched. */
TAVO_API void tavo_free_queue(void);

/* Internal configuration file: "key = value" lines (split at the first
 * "=", both sides trimmed). Reads path into the process-wide configuration
 * map, releasing an earlier one first; a missing file gives an empty map. */
TAVO_API void tavo_read_internal_config(const char *path);

/* The value stored under key, or null. The string belongs to the map: valid
 * until the key is replaced or the configuration is read again or freed. */
TAVO_API const char *tavo_get_config_key(const char *key);

/* Releases the configuration map; harmless when nothing is loaded. */
TAVO_API void tavo_free_internal_config(void);

/* ---- Detection engine -------------------------------------------------- */

/* Danger marks: a file is marked when the malware directory holds an entry
 * named by the lowercase hex SHA-256 of the file's absolute path. */

/* Keeps path as the malware directory setting (the pointer itself: the caller
 * keeps the string alive; null unsets it), closes the previous directory
 * descriptor and opens path as the new one. A null or empty path, or one that
 * cannot be opened as a directory, leaves no descriptor. It also reads the
 * directory's names into memory for the mark tests; tavo_check_chain_rinit
 * reads them again when the directory changed. */
TAVO_API void tavo_set_malware_directory_config(const char *path);
/* Returns 1 when the file path (a relative one resolved lexically against the
 * directory of base_file), or the direct target of a symbolic link at that
 * path, carries a mark in the directory open as dir_fd; 0 when not marked or
 * not decidable (dir_fd negative, null path, unresolvable path or link).
 * With the setting's own descriptor the marks are those of the directory as
 * read at the last request start (a change made since is seen from the next
 * request on, or about a second later without one); with any other
 * descriptor the directory is asked at each test. */
TAVO_API int tavo_check_if_file_marked_as_danger(const char *path, const char *base_file, int dir_fd);
/* Request-start test of an included file: 1 when a malware directory is set,
 * path (may be null) does not contain "index.php" and the file is marked;
 * else 0. */
TAVO_API int tavo_precheck_params_for_inclusion_rinit(const char *path);
/* Returns 1 when the file path (null or empty: 1) is empty, missing or
 * unreadable, 0 when it exists with a size above 0. A relative path is taken
 * relative to the current script's directory. The file is only stat()ed. */
TAVO_API int tavo_check_null_file_size(const char *path);
/* Returns 1 when a rule verdict (kind 4) of a file-access rule (rule_id
 * 80000..119999) concerns a read-only access: file_get_contents, or fopen
 * whose recorded mode (parameter slot 1, one or two characters) begins with
 * "r" or "R" and is not "r+"; else 0 (also for a null function_name).
 * unused is ignored. */
TAVO_API int tavo_check_open_read(const char *function_name, const void *unused, int kind, uint32_t rule_id);
/* Writes the SHA-256 of the len bytes at data as 64 lowercase hex characters
 * to out, without a terminator. REQUIRES: out holds 64 bytes; data holds len
 * bytes (null counts as no bytes). */
TAVO_API void tavo_make_sha256_ex(const void *data, uint64_t len, char *out);

/* Verdicts of hooked calls against the rules dump (groups of the loaded
 * rules dump, then the per-script rules). Each check clears *result first.
 * log_mode non-zero: a check without a verdict reports the log-only one.
 * The value is the byte string that rules' main patterns are matched
 * against; a match may upper-case its first byte. min_level: rules whose
 * level is lower take no part. group_id: the rule groups asked for (0:
 * only the global groups). Nothing is allocated. */

/* The verdict for one hooked call of function_name (may be null). unused
 * carries nothing. REQUIRES: result valid; value holds value_length
 * writable bytes. */
TAVO_API void tavo_check_chain(void *unused, check_result *result, int log_mode, const char *function_name,
                               char *value, uint64_t value_length, int min_level, int group_id);
/* The request-start verdict: the pattern database's request-start entry
 * when one is mapped, else the request-start rules of the rules dump
 * (path: the requested file, tested against the global target set). */
TAVO_API void tavo_check_chain_rinit(check_result *result, int log_mode, int min_level, int group_id,
                                     const char *path);
/* 1 when value (length bytes; may be null) is a false positive for the
 * current script in the global false-positive map (wildcard non-zero: the
 * "***" list serves scripts without a list of their own), else 0. */
TAVO_API int tavo_check_fp(const char *value, int length, int wildcard);
/* 0 when result holds an internal verdict (action 5), else action. */
TAVO_API uint32_t tavo_result_action(const check_result *result, uint32_t action);

/* Verdicts against the pattern database (see tavo_pd_database_init); entry
 * is a function entry of the mapped database. */
/* The verdict for one hooked call of entry's function: clears *result, then
 * the first pattern rule of entry that holds for the call, else (when no
 * suppression entry applied) the per-script rules; timed under counter id
 * 400 + the entry's letter. log_mode, min_level and group_id as for
 * tavo_check_chain. An entry that does not lie in the mapped database (or
 * no database mapped) finds no rule. REQUIRES: result valid; value holds
 * value_length writable bytes. */
TAVO_API void tavo_pd_database_check(check_result *result, const struct function_entry *entry, char *value,
                                     uint64_t value_length, int log_mode, int min_level, int group_id);
/* The request-start check of the pattern database. Returns 0 when no
 * pattern database is mapped (result untouched), else 1: a matching rule of
 * the request-start entry writes its verdict into *result, which is NOT
 * cleared first and gets no finishing (internal, log mode); without a
 * request-start entry nothing is written. Timed under counter id 301.
 * REQUIRES: result valid; value holds value_length bytes (may be null when
 * value_length is 0). */
TAVO_API int tavo_pd_database_check_rinit(check_result *result, int min_level, int group_id, const char *value,
                                          uint64_t value_length);

/* Hooked functions: the 3-byte function information stored per hooked PHP
 * function in the rules dump (letter, a byte passed through, '0' + check
 * flags). */
/* Copies the 3 information bytes of function_name into info (no
 * terminator) and returns info, or returns null (info untouched) when the
 * name is not hooked or no rules dump is loaded. REQUIRES: info has 3
 * bytes. */
TAVO_API char *tavo_is_function_hooked(const char *function_name, char *info);
/* 1 when "eval" is hooked or no function dictionary is loaded, else 0. */
TAVO_API int tavo_is_eval_in_func_list(void);
/* Quick check of the current call's parameter values. flags bit 4: the
 * stored RCE patterns, anchored (a hit on a pattern marked for it sets the
 * calling thread's RCE logger flag); bit 2, when no pattern hit: the host
 * named by each value in the blacklisted-domain map. A hit upper-cases
 * *mark (toupper). unused carries nothing. */
TAVO_API void tavo_param_check(char *mark, const void *unused, int flags);

/* ---- Request context --------------------------------------------------- */

/* A caller-owned list of string copies: the older parameter interface and
 * the server-variable list. The caller provides the head zero-filled; the
 * list owns its nodes, each node owns its strings (C heap, released by
 * tavo_free_func_params). Layout (x86-64): list head 0, tail 8, count 16,
 * failed 20 (24 bytes); node value 0, extra_text 8, index 16, next 24,
 * limit 32 (40 bytes). */
typedef struct func_param_node func_param_node;
struct func_param_node {
  char *value;            /* own copy of the value, terminated */
  char *extra_text;       /* own copy of a second string, or null */
  int32_t index;          /* 1-based position in the list */
  func_param_node *next;  /* next node, or null */
  int32_t limit;          /* maximum used for the value copy (0..1024) */
};
typedef struct func_param_list {
  func_param_node *head;  /* first node, null when empty */
  func_param_node *tail;  /* last node; meaningful only while head != null */
  int32_t count;          /* number of nodes */
  int32_t failed;         /* set to 1 by an append that ran out of memory */
} func_param_list;

/* Append a copy of value (null reads as "") holding at most max bytes
 * (capped at 1024; a negative max gives an empty copy) before its first
 * NUL. Return 0, or -1 with list->failed = 1 when memory ran out (the list
 * is otherwise unchanged). REQUIRES: list is not null. */
TAVO_API int tavo_add_func_param(func_param_list *list, const char *value, int max);
/* Same as tavo_add_func_param; unused is ignored. */
TAVO_API int tavo_add_func_param_value(func_param_list *list, const char *value, const void *unused, int max);
/* As tavo_add_func_param, and also keeps a whole copy of extra_text (when
 * not null) in the node's extra_text. */
TAVO_API int tavo_add_func_param_value_add(func_param_list *list, const char *value, const char *extra_text,
                                           int max);
/* Release every node and its strings; count becomes 0, head and tail null,
 * failed keeps its value. REQUIRES: list is not null. */
TAVO_API void tavo_free_func_params(func_param_list *list);

/* Record the next parameter value of the current call in the process-wide
 * slots: the bytes of value up to its first NUL, at most length and at most
 * 1024 of them, NUL-padded; the recorded length is length, or 1023 when
 * length exceeds 1024 (the value is then cut to its first 1024 bytes).
 * Reads no byte of value at or beyond length; null reads as "".
 * Returns 0, or -1 when all ten slots are in use. The three names behave
 * identically. */
TAVO_API int tavo_add_func_param_new(const char *value, uint64_t length);
TAVO_API int tavo_add_func_param_value_new(const char *value, uint64_t length);
TAVO_API int tavo_add_func_param_value_add_new(const char *value, uint64_t length);
/* Mark all slots unused (their bytes stay until overwritten). */
TAVO_API void tavo_free_func_params_new(void);
/* Return the text of the slot at *position with *length its recorded
 * length, and advance *position; past the last slot in use (or for a bad
 * position) return null with *position = -1 and *length = 0. The text
 * belongs to the library and changes with the next append. */
TAVO_API const char *tavo_get_params_new(int *position, int *length);
/* As tavo_get_params_new, but a valid *position is left unchanged. */
TAVO_API const char *tavo_get_params_index_new(int *position, int *length);
/* Return the number of slots in use (0..10). */
TAVO_API int tavo_get_params_new_numb(void);
/* Return the first byte of slot number slot, which reads "PHPFP_A=" ..
 * "PHPFP_J=" followed by the value, or null when the slot is not in use. */
TAVO_API const char *tavo_get_params_new_raw(int slot);
/* Return the check flags of a hooked function's 3-byte information: its
 * third byte (a signed char) minus '0'. REQUIRES: info holds 3 bytes. */
TAVO_API int tavo_get_params_flags(const char *info);
/* Return (b << 24) | ((a & 0xFF) << 16) | 1. */
TAVO_API uint32_t tavo_make_anyop_old(uint32_t a, uint32_t b);

/* Rebuild the process-wide server-variable list from the environment
 * (environ, or "/proc/self/environ" when environ is null): one node per
 * entry whose name is a kept server variable, holding the whole NAME=value
 * text cut to 1024 bytes. Never fails; a failed append leaves a shorter
 * list and sets its failed flag. */
TAVO_API void tavo_init_global_server(void);
/* Empty the server-variable list without collecting. */
TAVO_API void tavo_init_global_server_no_env(void);
/* Append text to the server-variable list as tavo_add_func_param does. */
TAVO_API void tavo_add_value_to_global_server(const char *text, int max);
/* Empty the server-variable list. */
TAVO_API void tavo_clean_global_server(void);
/* Return the server-variable list; it belongs to the library and lives
 * until the next init or clean. */
TAVO_API func_param_list *tavo_get_global_server(void);
/* Return the library's own copy of the kept name equal to the first length
 * bytes of name, or null. REQUIRES: name holds length readable bytes. */
TAVO_API const char *tavo_env_filter_check(const char *name, uint32_t length);
/* Return 1 when the name of entry (its text up to the first "=", at most
 * length bytes) is a kept server variable, else 0. */
TAVO_API int tavo_need_save_env_variable(const char *entry, int length);
/* Return a new copy of the environment variable name when it is set,
 * non-empty and made only of alphanumerics, "-" and "_"; else a new copy of
 * default_value, or null when that is null or empty, when name is null or
 * empty, or when memory ran out. The caller frees the copy with free(). */
TAVO_API char *tavo_getenv(const char *name, const char *default_value);
/* Return the 32-bit checksum register after a CRC-8 (polynomial 0x31,
 * initial 0xFF, no reflection) over text, run in a 32-bit register that
 * starts at 0xFFFFFFFF; its low byte is the CRC-8. "" gives 0xFFFFFFFF. */
TAVO_API uint32_t tavo_env_gencrc(const char *text);
/* Set the test-environment flag to 0. */
TAVO_API void tavo_check_test_enabled(void);
/* Return the test-environment flag (0 unless set otherwise). */
TAVO_API int tavo_is_test_env_enabled(void);

/* The queue buffer: the request's history of hooked operations, one letter
 * per operation, newest first, each followed by "|" (after a, b, c it reads
 * "c|b|a|"). At most 512 letters; the oldest is dropped beyond that. */
/* Empty the history and set the number of other operations after which a
 * repeated letter is recorded again. */
TAVO_API void tavo_queue_buffer_init(uint64_t limit);
/* Count one operation that records no letter. */
TAVO_API void tavo_queue_buffer_anyop(void);
/* Record letter, unless it equals the newest letter and fewer than limit
 * other operations came since the last add (then only that count resets). */
TAVO_API void tavo_queue_buffer_add(char letter);
/* Return the history string (library-owned; changes with the next add). */
TAVO_API const char *tavo_queue_buffer_string(void);
/* Return the history string's length without its terminator. */
TAVO_API uint64_t tavo_queue_buffer_string_len(void);
/* Upper-case the newest letter (toupper, current locale). */
TAVO_API void tavo_queue_buffer_uppercase_last(void);

/* The prepared buffer: up to 100 strings of at most 4095 bytes; at most 80
 * request entries, fixed once per request, then dynamic entries behind them. */
/* Empty the table and zero all its entries. */
TAVO_API void tavo_clear_prepared_buffer(void);
/* Add a copy of s (cut to 4095 bytes) to the request part. Returns 1, 0 for
 * a null s, -1 when 80 or more entries are in use. */
TAVO_API int tavo_add_prepared_buffer_req_data(const char *s);
/* Keep the entries in use as the request part. */
TAVO_API void tavo_fix_prepared_buffer(void);
/* Drop the dynamic entries: back to the fixed request part. */
TAVO_API void tavo_restore_buffer_for_dynamic(void);
/* Add a copy of s (cut to 4095 bytes) behind the entries in use. Returns 1,
 * 0 for a null s, -1 when 100 entries are in use. */
TAVO_API int tavo_add_prepared_buffer_dyn_data(const char *s);
/* Return the number of entries in the fixed request part. */
TAVO_API int tavo_is_prepared_buffer_fixed(void);
/* Return the number of entries in use. */
TAVO_API int tavo_prepared_buffer_length(void);
/* Return entry index (library-owned), or null when it is not in use. */
TAVO_API const char *tavo_prepared_buffer_get(int index);

/* Make name the current script: a null name clears it; a name starting
 * with "[" is ignored (with force, it clears a current script); a name equal
 * to the current one is skipped unless force is non-zero. Otherwise the
 * name, cut to 4095 bytes and then to its file path, becomes the current
 * script, name itself its identity token, and its whitelist entry is looked
 * up in whitelists or, when that is null, in the loaded rule database's
 * whitelists map (none when nothing is loaded). Keeps no copy of name's
 * storage; the token is compared by identity only. */
TAVO_API void tavo_set_cur_php_fname(const char *name, typed_map *whitelists, int force);
/* Forget the current script's name and token (its whitelist entry stays
 * until the next tavo_set_cur_php_fname). */
TAVO_API void tavo_free_cur_php_fname(void);
/* Return the current script's cut name ("" when none; library-owned). */
TAVO_API const char *tavo_get_cur_php_fname(void);
/* Cut a PHP script name in place down to its file path: at its first ":",
 * then a trailing "(digits)" style run that starts with "(" (so
 * "/var/www/a.php(12) : eval()'d code" becomes "/var/www/a.php").
 * REQUIRES: name is a writable terminated string. */
TAVO_API void tavo_extract_correct_php_script_name(char *name);

/* ---- Diagnostics and statistics ---------------------------------------- */

/* Debug log. Appends one piece to the file base_path + "." + the process id
 * (created with mode 0600), opened and closed around the write. The message
 * is format and its arguments (printf-style), cut to 15999 characters.
 * kind 1: "[seconds.milliseconds] message\n"; kind 2: the same without the
 * newline; kind 0: the message alone; any other kind: the message and "\n".
 * A file that cannot be opened (or a null base_path) is skipped. Returns 0. */
TAVO_API long tavo_write_debug_log(const char *base_path, int kind, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Writes one debug log line "[stamp] FUNC PARAMS name:v1,v2,...,\n" of the
 * list's values (print_params) or of the fixed parameter slots in use
 * (print_params_new), as one append per piece. Nothing is written for a null
 * list or base_path, nor by print_params_new when no slot is in use. */
TAVO_API void tavo_print_params(const func_param_list *list, const char *function_name, const char *base_path);
TAVO_API void tavo_print_params_new(const char *function_name, const char *base_path);

/* RCE log mode: a per-thread flag, 0 when a thread starts. */
/* Sets the calling thread's flag to 0. */
TAVO_API void tavo_reset_logger_rce(void);
/* Sets the calling thread's flag to 1. */
TAVO_API void tavo_set_logger_rce(void);
/* Returns 1 when the calling thread's flag is 1, else 0. */
TAVO_API int tavo_is_rce_logger_log_mode(void);

/* Counters. Counting is on only while both switches given to
 * tavo_counter_saver_set_active are non-zero. Times are nanoseconds of
 * CLOCK_MONOTONIC (seconds * 1000000000 + nanoseconds). Not thread-safe: one
 * caller counts at a time. */

/* One slot of a rule time table: rule_id 0 marks an empty slot. */
typedef struct counter_entry {
  uint32_t rule_id; /* the counted key */
  uint32_t padding;
  uint64_t total; /* nanoseconds accumulated for rule_id */
} counter_entry;

/* Stores both switches. */
TAVO_API void tavo_counter_saver_set_active(int enabled, int active);
/* Returns 1 when both switches are non-zero, else 0. */
TAVO_API int tavo_counter_saver_is_active(void);
/* While counting is on, clears both rule time tables and both totals; while
 * it is off, changes nothing. */
TAVO_API void tavo_counter_saver_reset(void);
/* While counting is on, stores the current time in *stamp (null: nothing). */
TAVO_API void tavo_counter_saver_savetimer(uint64_t *stamp);
/* Returns the current time and stores it in *stamp (unless null), whatever
 * the switches. */
TAVO_API uint64_t tavo_counter_saver_savetimer_alltime(uint64_t *stamp);
/* Returns the current time minus start, or 0 when start is later than now. */
TAVO_API uint64_t tavo_counter_saver_get_differ(uint64_t start);
/* Adds the time since start to rule_id's total in the rule table (the debug
 * table for the dbg form). Returns 1 when counted or counting is off, 0 when
 * the table already holds 1024 ids (nothing is recorded then, even for a
 * known id). Id 0 is never recorded (result 1). */
TAVO_API int tavo_counter_saver_add_rule(uint32_t rule_id, uint64_t start);
TAVO_API int tavo_dbgcounter_saver_add_rule(uint32_t rule_id, uint64_t start);
/* While counting is on, adds the time since *stamp to the pattern database
 * total (add_pd) or the script total (add_script) and sets *stamp to now. */
TAVO_API void tavo_counter_saver_add_pd(uint64_t *stamp);
TAVO_API void tavo_counter_saver_add_script(uint64_t *stamp);
/* Item readers, in the order the ids were first counted. iterate returns the
 * item at *pos and advances *pos; index returns the item at pos. Null while
 * counting is off, for a null pos or a position outside 0..items-1. The
 * entry belongs to the library and changes with later counting. */
TAVO_API counter_entry *tavo_counter_saver_iterate(int *pos);
TAVO_API counter_entry *tavo_counter_saver_index(int pos);
TAVO_API counter_entry *tavo_dbgcounter_saver_iterate(int *pos);
TAVO_API counter_entry *tavo_dbgcounter_saver_index(int pos);
/* Number of ids in the rule table / the debug table, whatever the switches. */
TAVO_API int tavo_counter_saver_get_items(void);
TAVO_API int tavo_dbgcounter_saver_get_items(void);
/* The script total and the pattern database total, in nanoseconds. */
TAVO_API int64_t tavo_counter_saver_global_counter_get(void);
TAVO_API int64_t tavo_counter_saver_global_counter_in_pd_get(void);

/* Request statistics, by id: 0 packets sent in the current request, 1 packets
 * sent in all, 2 request starts, 3 connections. */
/* Counts a request start and sets the per-request packet count to 0. */
TAVO_API void tavo_packets_stats_rinit(void);
/* Counts one packet sent (in the request and in all). */
TAVO_API void tavo_packets_stats_new_sent(void);
/* Returns the number of request starts. */
TAVO_API uint64_t tavo_packets_stats_get_rinit_cnt(void);
/* Returns the counter with the given id, or 0 for an id outside 0..3. */
TAVO_API uint64_t tavo_packets_stats_by_id(int id);
/* Counts one connection. */
TAVO_API void tavo_connections_stats_new_conn(void);
/* Returns the number of connections. */
TAVO_API uint64_t tavo_connections_stats_get_total(void);

/* Dictionary listings and walks: read-only views of the loaded rule
 * database, for use between tavo_make_global_copy and tavo_free_global_copy
 * (no load or release may run meanwhile). Lookups store their results in
 * the stored maps' ref fields. */

/* The record at pointer 0 of a rules dump (its layout is the rule
 * database's). */
struct global_data;

/* The global copy's global_data: the rules dump's, a zeroed static record while
 * the pattern database is in use, or null when nothing is loaded. It
 * belongs to the library and lives until tavo_free_global_copy. */
TAVO_API struct global_data *tavo_get_global_data(void);

/* Prints "%c\t%s\n" (letter, name) on stdout for every hooked function of
 * the rules dump, then for every letter_dict entry whose function name is
 * not hooked (the key's first character). Nothing without a rules dump. */
TAVO_API void tavo_print_func_dict_letter(void);

/* Prints one "%c\t%s\n" line per letter of the hooked functions, in their
 * iteration order: the letter and the name that letter_dict gives for it,
 * or the first hooked function's own name. Nothing without a rules dump. */
TAVO_API void tavo_print_func_dict(void);

/* Prints "%d\t%s\n" (id, name) on stdout for every rule group whose global
 * flag is set, in list order. Nothing when no rules dump is loaded. */
TAVO_API void tavo_print_groups_dict(void);

/* Called once per function a walk reports: name (null when a pattern
 * database entry has no readable name), the 3-byte function information
 * (rules dump; else null; 3 bytes, not a string), hooked (1 or 0), listed
 * (1 or 0) and the pattern database entry (else null). Pointers are
 * library-owned and valid until the database is released. */
typedef void (*tavo_func_callback)(const char *name, const unsigned char *info, int hooked, int listed,
                                   const struct function_entry *entry);

/* Walks the mapped pattern database: its fopen entry (when present), then
 * every listed entry in order, so fopen may come twice. hooked is 1 for an
 * entry with a letter, listed is bit 0 of its flags. Returns 1 when a
 * pattern database is mapped and was walked, 0 when none is (no call). */
TAVO_API int tavo_pd_database_func_foreach(tavo_func_callback callback);

/* Walks the pattern database when one is mapped and returns 1. Otherwise
 * walks the rules dump and returns 0: every hooked function (with its
 * information; listed when also in function_names), then every name of
 * function_names that is not hooked (hooked 0, listed 1). */
TAVO_API int tavo_func_foreach(tavo_func_callback callback);

/* ---- String and path utilities ----------------------------------------- */

/* Builds the lexical absolute form of path: an absolute path is normalised
 * ("//", "/./", "/../" and a trailing "/" removed), a relative one is joined
 * to base_dir first. Writes at most dst_size - 1 characters and a NUL to dst,
 * padding with NULs. Returns dst, or null when the base or the joined path
 * cannot be normalised within 4095 characters or dst_size is below 1. */
TAVO_API char *tavo_realpath_local(const char *path, const char *base_dir, char *dst, int dst_size);

/* As tavo_realpath_local, then finds the canonical name exactly as
 * realpath() gives it (a path with no symbolic link on the way costs one
 * open and close instead of a link lookup per component). Returns 0 with
 * the canonical path in dst, or 1 on failure; when only the canonical name
 * could not be had, dst holds the lexical form. */
TAVO_API int tavo_translate_to_real_path(const char *path, const char *base_dir, char *dst, int dst_size);

/* Returns a new copy of s without leading and trailing white space (isspace),
 * or null when allocation fails. The caller frees it with free(). */
TAVO_API char *tavo_my_strtrim(const char *s);

/* Write value in base (2..36, lower-case digits) and a NUL to out; a value
 * of 0 or less gives "0". Return the number of digits. REQUIRES: out holds
 * all digits and the NUL (65 bytes always suffice). */
TAVO_API int tavo_itoa(int value, char *out, int base);
TAVO_API int tavo_ltoa(int64_t value, char *out, int64_t base);
TAVO_API int tavo_lltoa(int64_t value, char *out, int64_t base);

/* Appends min(src_len, *free_bytes) bytes of src at offset size - *free_bytes
 * of buf, lowers *free_bytes by that count and writes a NUL after them while
 * room is left. Never writes outside buf (nothing at all if *free_bytes >
 * size). */
TAVO_API void tavo_strnadd(char *buf, const char *src, uint64_t src_len, uint64_t size,
                           uint64_t *free_bytes);

/* Returns 1 when address lies in a mapped page, 0 otherwise. Pages between
 * two pages once found mapped are remembered as mapped. Thread-safe. */
TAVO_API int tavo_is_valid_ptr(uint64_t address);

/* Writes value in lower-case hexadecimal without leading zeros and a NUL
 * (0 gives ""). Returns the number of digits. REQUIRES: out holds 17 bytes. */
TAVO_API uint64_t tavo_hex(uint64_t value, char *out);

/* Returns 1 when s begins with prefix, 0 when not, -1 when either is null. */
TAVO_API int tavo_has_prefix(const char *s, const char *prefix);

#ifdef __cplusplus
}
#endif

#endif /* TAVO_H */
