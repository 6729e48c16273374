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

/* ---- Request context --------------------------------------------------- */

/* A caller-owned list of string copies: the older parameter interface and
 * the server-variable list. The caller provides the head zero-filled; the
 * list owns its nodes, each node owns its strings (C heap, released by
 * tavo_free_func_params). Layout (x86-64): head 0, tail 8, count 16,
 * failed 20; 24 bytes. */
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

/* Cut a PHP script name in place down to its file path: at its first ":",
 * then a trailing "(digits)" style run that starts with "(" (so
 * "/var/www/a.php(12) : eval()'d code" becomes "/var/www/a.php").
 * REQUIRES: name is a writable terminated string. */
TAVO_API void tavo_extract_correct_php_script_name(char *name);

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
