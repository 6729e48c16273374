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

/* ---- Containers -------------------------------------------------------- */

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
