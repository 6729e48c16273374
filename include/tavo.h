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

/* ---- Rule database ----------------------------------------------------- */

/* ---- Detection engine -------------------------------------------------- */

/* Danger marks: a file is marked when the malware directory holds an entry
 * named by the lowercase hex SHA-256 of the file's absolute path. */

/* Keeps path as the malware directory setting (the pointer itself: the caller
 * keeps the string alive; null unsets it), closes the previous directory
 * descriptor and opens path as the new one. A null or empty path, or one that
 * cannot be opened as a directory, leaves no descriptor. */
TAVO_API void tavo_set_malware_directory_config(const char *path);
/* Returns 1 when the file path (a relative one resolved lexically against the
 * directory of base_file), or the direct target of a symbolic link at that
 * path, carries a mark in the directory open as dir_fd; 0 when not marked or
 * not decidable (dir_fd negative, null path, unresolvable path or link). */
TAVO_API int tavo_check_if_file_marked_as_danger(const char *path, const char *base_file, int dir_fd);
/* Request-start test of an included file: 1 when a malware directory is set,
 * path (may be null) does not contain "index.php" and the file is marked;
 * else 0. */
TAVO_API int tavo_precheck_params_for_inclusion_rinit(const char *path);
/* Writes the SHA-256 of the len bytes at data as 64 lowercase hex characters
 * to out, without a terminator. REQUIRES: out holds 64 bytes; data holds len
 * bytes (null counts as no bytes). */
TAVO_API void tavo_make_sha256_ex(const void *data, uint64_t len, char *out);

/* ---- Request context --------------------------------------------------- */

/* ---- Diagnostics and statistics ---------------------------------------- */

/* Debug log. Appends one piece to the file base_path + "." + the process id
 * (created with mode 0600), opened and closed around the write. The message
 * is format and its arguments (printf-style), cut to 15999 characters.
 * kind 1: "[seconds.milliseconds] message\n"; kind 2: the same without the
 * newline; kind 0: the message alone; any other kind: the message and "\n".
 * A file that cannot be opened (or a null base_path) is skipped. Returns 0. */
TAVO_API long tavo_write_debug_log(const char *base_path, int kind, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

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
