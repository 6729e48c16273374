/*
 * php_tavo.h - the protection module for PHP 8.2: the pieces its files
 * share.
 *
 * The module drives libtavo in the library's calling order:
 *   module start    settings (tx_settings_startup), event sinks
 *                   (tx_events_open), library settings
 *                   (tx_db_apply_settings), loading (tx_db_load), policy
 *                   (tx_policy_load), then the hooks on what the loaded
 *                   database names (tx_hooks_bind), called by the module
 *                   entry
 *   request start   changed settings (tx_settings_request), the site's
 *                   policy entry (tx_policy_apply), reload check
 *                   (tx_db_maybe_reload, then tx_hooks_bind when it
 *                   reloaded), the request-start steps and the
 *                   request-start check (tavo_request.c)
 *   each call       tx_hook_handler (tavo_hooks.c); each include and eval
 *                   through the compile hooks (tavo_compile.c)
 *   module end      tx_hooks_shutdown, tx_db_shutdown
 * The database file never calls the hooks' file and the other way round:
 * the module entry joins them.
 *
 * The library's state is process-wide and it takes no lock, so the module
 * is for non-thread-safe PHP builds only (one request at a time per
 * process, as with php-fpm, mod_php prefork and the CLI).
 *
 * Internal names carry the prefix tx_ so they never meet the library's
 * exported tavo_ names.
 */
#ifndef PHP_TAVO_H
#define PHP_TAVO_H

#include "php.h"

#include <stdbool.h>
#include <tavo.h>

#ifdef ZTS
#error "tavo: the library keeps process-wide state; build against a non-thread-safe PHP"
#endif

#define PHP_TAVO_VERSION "0.2.0"

extern zend_module_entry tavo_module_entry;
#define phpext_tavo_ptr &tavo_module_entry

/* What a blocked call, include or eval does (tavo.block_action). */
typedef enum tx_block_mode {
  TX_BLOCK_WARNING = 0,  /* "warning": the call returns false with a warning */
  TX_BLOCK_THROW = 1,    /* "throw": TavoBlockedError is thrown */
  TX_BLOCK_END = 2       /* "end": the request ends (403 in web servers) */
} tx_block_mode;

/* Settings in force for the running request (tavo_settings.c): read at
 * module start from the ini entries (all PHP_INI_SYSTEM: a script cannot
 * change them), again at request start after the server changed one (a
 * php-fpm pool's php_admin_value), with the policy file's entry of the
 * request's site on top. Strings are persistent copies owned by the
 * module, NULL when the setting is empty; the library keeps the malware
 * directory and the pattern database path by pointer, so a copy lives
 * until the library was given its successor. */
typedef struct tx_settings {
  bool enabled;           /* tavo.enabled at module start: 0 makes the module do nothing at all */
  bool checking;          /* tavo.enabled now: 0 (a pool's value) leaves this process's requests unchecked */
  bool log_only;          /* tavo.log_only: verdicts are logged, calls always run */
  bool request_log_only;  /* tavo.request_start_log_only: a request-start verdict is only logged */
  bool counters;          /* tavo.counters: the library times each check */
  bool test_functions;    /* tavo.test_functions: tavo_status() and tavo_reload() exist */
  bool stats;             /* tavo.stats: each process ends with a stats event */
  tx_block_mode block_mode; /* tavo.block_action */
  int min_level;          /* tavo.min_level: rules below this level take no part */
  int group;              /* tavo.group: rule group asked for besides the global ones */
  zend_long reload_interval; /* tavo.reload_interval: seconds between reload checks (0: every request) */
  char *malware_dir;      /* tavo.malware_dir: directory of danger marks */
  char *pattern_db;       /* tavo.pattern_db: replaces both fixed pattern database paths */
  char *app_name;         /* tavo.application: application whitelist name */
  char *script_override;  /* tavo.script_override: the script name every check reports */
  char *event_log;        /* tavo.event_log: file the events are appended to */
  char *event_syslog;     /* tavo.event_syslog: syslog facility of the events */
  bool event_params;      /* tavo.event_params: 0 leaves the parameters' values out of events */
  zend_long event_param_bytes; /* tavo.event_param_bytes: bytes of each parameter an event shows */
  zend_long event_rate;   /* tavo.event_rate: request events per second and process (0: no limit) */
  zend_long form_change_delay; /* tavo.form_change_delay: seconds a missing pattern database is waited for */
  char *policy;           /* tavo.policy: the policy file (per-site settings) */
} tx_settings;

extern tx_settings tx_cfg;

/* The settings a site's policy entry may replace. */
typedef struct tx_site_settings {
  bool log_only;
  int min_level;
  int group;
  const char *app_name;   /* application whitelist name, NULL: the system whitelist */
} tx_site_settings;

/* Registers the ini entries and reads every setting (module start). */
void tx_settings_startup(int module_number);

/* Reports settings with values the module does not know (after the event
 * sinks are open). */
void tx_settings_check_values(void);

/* At request start: when the server set an entry since the last read
 * (a php-fpm pool's value, an Apache virtual host's value at each of its
 * requests) and an entry's value is not the one the settings were read
 * from, reads the settings again. Returns true when a setting the loaded
 * database depends on changed (pattern database, application, malware
 * directory): the caller applies them (tx_db_apply_settings) and reloads. */
bool tx_settings_request(void);

/* The ini values of the site settings (what applies where no policy entry
 * says otherwise). Owned by the settings; valid until the next
 * tx_settings_request. */
const tx_site_settings *tx_settings_site_base(void);

/* Puts site's values in force for this request. Returns true when the
 * application changed (the database is to be loaded again with it). */
bool tx_settings_set_site(const tx_site_settings *site);

/* Frees the copies and unregisters the entries (module end). */
void tx_settings_shutdown(int module_number);

/* ---- Policy file (tavo_policy.c) ----------------------------------------- */

/* Reads tavo.policy (none when empty); a bad line is an event and is left
 * out. Replaces the entries in hand. */
void tx_policy_load(void);

/* At most once per tavo.reload_interval seconds: reads the policy file
 * again when its identity changed (one stat). */
void tx_policy_maybe_reload(void);

/* At request start: puts in force the entry of this request's server name
 * or, failing that, the longest document-root prefix that matches (the
 * ini values when none). Returns true when the application changed. Does
 * nothing, cheaply, without a policy file. */
bool tx_policy_apply(void);

/* Frees the entries (module end). */
void tx_policy_shutdown(void);

/* The class thrown by blocks with tavo.block_action=throw (extends Error). */
extern zend_class_entry *tx_blocked_error_ce;

/* ---- Logging (tavo_log.c) ----------------------------------------------- */

/* Only for problems of the event sinks themselves (the events cannot say
 * them). Writes "tavo: " + the formatted message to PHP's error log (the file of
 * error_log, else the server's log; standard error for the CLI). The text
 * is cut to 1023 bytes; control characters and backslashes in it are
 * written as \n, \r, \t, \\ or \xNN, so that no value can forge a line. */
void tx_log(const char *format, ...) ZEND_ATTRIBUTE_FORMAT(printf, 1, 2);

/* ---- Events (tavo_event.c) --------------------------------------------- */

/* Opens the event sinks from tx_cfg (module start: before php-fpm's and
 * Apache's workers drop privileges, so they inherit the descriptors). A
 * sink that cannot be opened is reported with tx_log. */
void tx_events_open(void);

/* Closes them (module end). */
void tx_events_close(void);

/* Marks whether a request is running (its method, URI and server name go
 * into events). */
void tx_events_request(bool active);

/* Writes the event of a rule match: event is "block" or "log_only" (or
 * "rce_log"); function is the hooked name or "request" for request start;
 * script may be NULL. The parameters in the slots go with it. Subject to
 * tavo.event_rate. */
void tx_event_match(const char *event, const char *function, const char *script, uint32_t rule_id,
                    const char *info);

/* Writes a database or module event ("load", "reload", "load_failed",
 * "form_change", "kept", "unchecked", "notice", ...): form, path may be
 * NULL, signature 0 and code -1 leave their fields out; format (may be
 * NULL) gives the "message". Never rate limited. */
void tx_event_db(const char *event, const char *form, const char *path, long long signature, int code,
                 const char *format, ...) ZEND_ATTRIBUTE_FORMAT(printf, 6, 7);

/* Writes the stats event of a process that ends: the requests it started
 * and the operations it checked. Never rate limited. */
void tx_event_stats(long long requests, long long checks);

/* ---- Process counts (tavo_stats.c) --------------------------------------- */

/* What this process did, for its stats event (tavo.stats). Plain counters:
 * one increment per request start and per checked operation. */
typedef struct tx_stats_counts {
  long long requests;   /* request starts the module checked */
  long long checks;     /* operations (calls, includes, evals) checked */
} tx_stats_counts;

extern tx_stats_counts tx_stats;

/* At module end: with tavo.stats, writes the stats event of a process that
 * did any work (a php-fpm or Apache master, which serves no request, writes
 * none). REQUIRES: the event sinks are still open. */
void tx_stats_process_end(void);

/* ---- Rule database (tavo_db.c) ------------------------------------------ */

/* Step 1 of the calling order, from tx_cfg. */
void tx_db_apply_settings(void);

/* Step 2: loads the database and the exclusion pattern and remembers the
 * watched files' times. Returns tavo_make_global_copy's code
 * (enum tavo_load_result). Logs a failure. The caller binds the hooks. */
int tx_db_load(void);

/* At request start: at most once per tavo.reload_interval seconds (one
 * stat per watched file), reloads when a watched file's identity changed
 * (device, inode, size or time in either direction; appeared or
 * disappeared), or while nothing is loaded; keeps the loaded copy while its
 * files are missing and when the new files do not load in a trial child
 * (see tavo_db.c). Every load, failure, refused reload, kept copy and
 * change of form is an event. Returns true when it reloaded (or tried to:
 * the hooks must be bound again), false when nothing changed or the
 * reload was refused. With force, reloads now whatever the files'
 * identities. */
bool tx_db_maybe_reload(bool force);

/* True while a rule database is loaded; *pattern_db tells which form. */
bool tx_db_loaded(bool *pattern_db);

/* Counts for the diagnostics: loads done, loads that failed. */
void tx_db_counts(zend_long *loads, zend_long *failures);

/* Step 5: releases everything the loads took and the settings' resources. */
void tx_db_shutdown(void);

/* The library's side of a release: the loaded copy, the whitelist buffer
 * and the queue, so that the next load starts clean. The module's own
 * record of what is loaded is the caller's. */
void tx_db_release_library_copy(void);

/* The library's load with tx_cfg's settings (the application whitelist
 * when one is set); returns tavo_make_global_copy's code. REQUIRES:
 * nothing loaded (tx_db_release_library_copy first). */
int tx_db_make_library_copy(void);

/* ---- Trial loads (tavo_trial.c) ----------------------------------------- */

/* What a trial load in a child process gave. */
typedef struct tx_trial_result {
  int rc;           /* tavo_make_global_copy's code in the child; -1: it did not report */
  bool pattern_db;  /* with rc 0: the pattern database is the form it loaded */
  int signal;       /* the signal that ended a child that did not report, 0: none */
  bool timed_out;   /* the child did not report in time and was killed */
} tx_trial_result;

/* Loads the database files in a forked child exactly as tx_db would, with
 * tx_cfg's settings, and fills *out with what the child got; this
 * process's loaded copy and state are not touched. Waits at most a few
 * seconds. Returns false when no child could be started (*out then holds
 * nothing). */
bool tx_trial_load(tx_trial_result *out);

/* ---- Hooks (tavo_hooks.c) ----------------------------------------------- */

#define TX_NAME_BYTES 96

/* What a hook stands for. */
typedef enum tx_hook_kind {
  TX_HOOK_FUNCTION = 0,   /* an internal function */
  TX_HOOK_METHOD = 1,     /* a method of an internal class ("class::method") */
  TX_HOOK_CONSTRUCT = 2   /* include, require or eval: no function record */
} tx_hook_kind;

/* How a hooked call's record is built: from its arguments, or, for the
 * calls the module judges under the name of a file-writing call the rules
 * already judge (tavo_objects.c), from the path or data an object or a
 * stream holds. */
typedef enum tx_record {
  TX_RECORD_ARGS = 0,         /* the arguments in PHP's order */
  TX_RECORD_OPEN_FILE = 1,    /* SplFileInfo::openFile, as SplFileObject::__construct */
  TX_RECORD_STREAM_COPY = 2,  /* stream_copy_to_stream, as file_put_contents */
  TX_RECORD_ZIP_OPEN = 3,     /* ZipArchive::open, as fopen */
  TX_RECORD_ZIP_EXTRACT = 4,  /* ZipArchive::extractTo, as fopen of each entry */
  TX_RECORD_PHAR_EXTRACT = 5  /* PharData::extractTo, as fopen of each entry */
} tx_record;

/* One name the database may hook. The records of PHP's functions are never
 * kept: a function can be freed after module start (disable_functions), so
 * every bind looks the name up again. */
typedef struct tx_hook {
  tx_hook_kind kind;
  zif_handler original;                 /* the function's own handler (functions, methods) */
  const struct function_entry *entry;   /* pattern database entry, or NULL */
  unsigned char info[3];                /* letter, passed-through byte, check flags */
  bool active;                          /* the loaded database names it */
  bool bound;                           /* its function's handler is tx_hook_handler */
  int value_arg;                        /* position of the checked value */
  tx_record record;                     /* how its record is built */
  int data_arg;                         /* position of data written piece by piece, -1 none */
  int delim_arg;                        /* CSV writes: position of the delimiter, -1: not CSV */
  int header_arg;                       /* position of a value of header lines, -1 none */
  zend_function *format_fn;              /* formatted writes: the function that formats alike (found when bound), NULL none */
  size_t name_len;
  size_t method_at;                     /* methods: offset of the method name */
  char name[TX_NAME_BYTES];             /* lower-case name, "class::method" for methods */
  char db_name[TX_NAME_BYTES];          /* the name as the database writes it */
} tx_hook;

/* The language constructs the compile hooks check. */
typedef enum tx_construct { TX_INCLUDE = 0, TX_REQUIRE = 1, TX_EVAL = 2 } tx_construct;

/* Binds what the loaded database names (nothing when loaded is false):
 * replaces the handler of each internal function and method it names,
 * switches on each construct it names, and puts back the original handler
 * of each hooked function it no longer names. Call after each load. */
void tx_hooks_bind(bool loaded, bool pattern_db);

/* Puts every original handler back. */
void tx_hooks_shutdown(void);

/* Fills arr with the names of the hooks active now. */
void tx_hooks_names(zval *arr);

/* The active hook of a construct, or NULL when the database does not name
 * it. */
const tx_hook *tx_hooks_construct(tx_construct which);

/* ---- Parameters (tavo_params.c) ----------------------------------------- */

#define TX_SLOTS 10
#define TX_SLOT_BYTES 1024

/* Scratch space for the text of one value. */
typedef struct tx_text_buf {
  char num[32];
  char joined[TX_SLOT_BYTES];
} tx_text_buf;

/* The text of a value for the slots: strings as they are, numbers as
 * decimal text, arrays joined (nested arrays too: a list with spaces,
 * string keys as "key: value\r\n" lines), objects with __toString as their
 * text; anything else empty. Points into v, or into buf. REQUIRES: an
 * object in v was converted already (tx_convert_arg), or its text is left
 * empty here. */
const char *tx_value_text(zval *v, tx_text_buf *buf, size_t *len);

/* Converts argument arg of the running call the way the function itself
 * would: an object where the function takes a string becomes the string
 * its __toString gives, once, so what is checked is what runs. Returns
 * false when the conversion threw (the exception is pending). */
bool tx_convert_arg(zend_execute_data *execute_data, uint32_t arg);

/* How an array argument is joined (tx_param_text). */
typedef enum tx_join {
  TX_JOIN_LIST = 0,   /* as tx_value_text: a list with spaces, string keys as header lines */
  TX_JOIN_DATA = 1,   /* data a write stores: the pieces back to back, as PHP writes them */
  TX_JOIN_CSV = 2     /* fields of a CSV line, as fputcsv writes them */
} tx_join;

/* How a CSV line is written (fputcsv's separator, enclosure and escape). */
typedef struct tx_csv {
  char delimiter;
  char enclosure;
  int escape;          /* the escape character, -1: none */
} tx_csv;

/* The text of argument v of a hooked call: as tx_value_text, except that
 * arrays are joined by join (csv: how, for TX_JOIN_CSV) into space (room
 * bytes, cut at its end) and that a memory or temporary stream given as
 * data (TX_JOIN_DATA) reads as what it holds from its position on, a
 * stream anywhere else as the name it was opened by (its orig_path). num
 * holds 32 bytes. Points into v, into space, into num or into the
 * stream's buffer; *used grows by the bytes of space taken. */
const char *tx_param_text(zval *v, tx_join join, const tx_csv *csv, char *space, size_t room, size_t *used, char *num,
                          size_t *len);

/* The bytes a memory stream (php://memory), a temporary stream still held
 * in memory (php://temp) or the request body (php://input, as far as it
 * was read in) holds from offset at on (a negative at: from the stream's
 * read position): no read, no copy and no system call. NULL for any other
 * stream. */
const char *tx_stream_memory_text(php_stream *stream, zend_long at, size_t *len);

/* ---- Verdicts (tavo_check.c) -------------------------------------------- */

/* A verdict that blocks. */
typedef struct tx_block {
  uint32_t rule_id;
  char info[200];
} tx_block;

/* Checks one operation of hook h whose parameters are in the slots and
 * whose checked value is value (len bytes; the check works on a private
 * copy), in the script named by the token script (may be NULL). Records the
 * operation in the history first. Logs what the verdict asks for. Returns
 * true and fills *block when the operation is to be blocked. */
bool tx_check(const tx_hook *h, const char *value, size_t len, const char *script, tx_block *block);

/* What the checks of one record found. */
typedef enum tx_verdict {
  TX_PASSED = 0,   /* no rule matched */
  TX_MATCHED = 1,  /* a rule matched and the match was only logged (log-only mode) */
  TX_BLOCKED = 2   /* to be blocked: *block is filled */
} tx_verdict;

/* As tx_check, telling also a match that was only logged. first: the
 * record is the operation's first, which goes into the history and the
 * counts; a further record of the same operation (the next piece of a
 * long value, the next entry of an archive) does not. */
tx_verdict tx_check_record(const tx_hook *h, const char *value, size_t len, const char *script, bool first,
                           tx_block *block);

/* Ends the request now, before anything else of it runs: HTTP 403 with a
 * short body in a web server, a message on standard error and exit status
 * 1 in the CLI. Does not return. */
ZEND_NORETURN void tx_end_request(const char *what, const tx_block *block);

/* Acts on a blocked call of a function (what: its name) by tx_cfg's
 * block mode: a warning (the caller returns false), TavoBlockedError, or
 * the end of the request. A blocked constructor always throws (at least):
 * a warning would leave a half-made object behind. */
void tx_block_call(const char *what, const tx_block *block, bool constructor);

/* ---- Call records (tavo_record.c) --------------------------------------- */

/* One parameter of a call as its records hold it. */
typedef struct tx_param {
  const char *text;
  size_t len;
} tx_param;

/* Checks one operation of hook h whose parameters are params[0..count)
 * (count at most TX_SLOTS) and whose checked value is params[h->value_arg]
 * ("" when there is no such parameter). When every parameter fits a slot
 * this is one record and one tx_check. A longer parameter is judged whole
 * in pieces: the first record holds the whole checked value and each
 * parameter's first piece, each further record the next piece of every
 * parameter that has one (the others keep their last piece or their whole
 * text), until the longest one is through. Pieces of ordinary values
 * overlap by half a slot, so that any run of up to 509 bytes, with the
 * byte before it, lies whole in one piece; pieces of header lines
 * (h->header_arg) begin where a header line begins, so that patterns
 * anchored at the start see real header starts. A piece cut inside the
 * text begins or ends with the byte 0x01, so that no pattern anchored at
 * the start or the end takes the cut for the value's own start or end.
 * The records stop at the first that a rule matches (blocked, or only
 * logged in log-only mode: one event per operation). script as for
 * tx_check; again: a further operation of the same call (the next entry of
 * an archive), which is not recorded in the history again. */
tx_verdict tx_check_params(const tx_hook *h, const tx_param *params, int count, const char *script, bool again,
                           tx_block *block);

/* ---- Objects and streams (tavo_objects.c) -------------------------------- */

/* Records and checks a call of a hook whose record is not its arguments
 * (h->record is not TX_RECORD_ARGS). Returns false when reading the object
 * threw (the exception is pending); otherwise *blocked tells whether the
 * call is to be blocked (then *block is filled). */
bool tx_objects_check(zend_execute_data *execute_data, const tx_hook *h, const char *script, tx_block *block,
                      bool *blocked);

/* ---- Compile hooks (tavo_compile.c) ------------------------------------- */

/* Puts the include and eval hooks in place, once per process, above any
 * compile hook already there. */
void tx_compile_install(void);

/* Takes them out again (module end). */
void tx_compile_uninstall(void);

/* ---- Request start (tavo_request.c) ------------------------------------- */

/* The request-start steps and check. A blocking verdict (unless
 * request-start verdicts are log-only) ends the request before its script
 * runs: the compile hook asks tx_request_take_block. */
void tx_request_start(void);

/* A request the module does not check (tavo.enabled=0 for this pool):
 * forgets the last request's verdict. */
void tx_request_skip(void);

/* The library's server-variable list was released (module end): the next
 * request start reads it again. */
void tx_request_forget_env(void);

/* The block still pending for this request, or NULL; cleared by the call. */
const tx_block *tx_request_take_block(void);

/* The rule of this request's request-start verdict, 0 when none. */
uint32_t tx_request_start_rule(void);

/* ---- Scripts (tavo_script.c) -------------------------------------------- */

/* The identity token for the script name (len bytes): a module-owned copy,
 * the same pointer for the same name for as long as the library may
 * remember it (the library's per-script rules cache compares scripts by
 * this pointer). NULL for an empty name. */
const char *tx_script_token(const char *name, size_t len);

/* The token of the script a hooked call runs in: tavo.script_override, else
 * the real file of the innermost user code frame (the archive of a phar://
 * script, the including file of a data: script). NULL when there is none. */
const char *tx_script_of_call(void);

/* At request start: forgets the last frame's file. */
void tx_script_request_start(void);

/* Releases every copy. REQUIRES: the library no longer remembers a token
 * (call after tavo_free_queue and tavo_free_cur_php_fname). */
void tx_script_shutdown(void);

#endif /* PHP_TAVO_H */
