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

/* ---- Detection engine -------------------------------------------------- */

/* ---- Request context --------------------------------------------------- */

/* ---- Diagnostics and statistics ---------------------------------------- */

/* ---- String and path utilities ----------------------------------------- */

/* Builds the lexical absolute form of path: an absolute path is normalised
 * ("//", "/./", "/../" and a trailing "/" removed), a relative one is joined
 * to base_dir first. Writes at most dst_size - 1 characters and a NUL to dst,
 * padding with NULs. Returns dst, or null when the base or the joined path
 * cannot be normalised within 4095 characters or dst_size is below 1. */
TAVO_API char *tavo_realpath_local(const char *path, const char *base_dir, char *dst, int dst_size);

/* As tavo_realpath_local, then asks realpath() for the canonical name.
 * Returns 0 with the canonical path in dst, or 1 on failure; when only
 * realpath() failed, dst holds the lexical form. */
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
