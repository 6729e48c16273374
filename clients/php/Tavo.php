<?php
/*
 * Tavo.php - a PHP client of libtavo through PHP FFI.
 *
 * It plays the part of the PHP-side protection module: it loads libtavo.so
 * with the declarations of include/tavo.h (tavo_ffi.h, which the build
 * derives from the header with the C preprocessor, so the two cannot drift)
 * and drives the library in the module's calling order:
 *
 *   1. settings      Tavo::settings()
 *   2. loading       Tavo::load()
 *   3. request start Tavo::startRequest(), Tavo::setScript()
 *   4. each call     Tavo::call()
 *   5. release       Tavo::release()
 *
 * Ownership rules the client keeps for the library:
 *  - Strings whose address the library keeps (the malware directory, the
 *    pattern database paths, the current script name, which is also the
 *    script's identity token) live in FFI buffers held by this object for as
 *    long as the library may use them. One buffer per distinct script name,
 *    kept for the object's life, so that a token is never reused for
 *    another script.
 *  - The value handed to a check may be changed in place by the library
 *    (a match may upper-case its first byte), so it is passed as a private
 *    copy, never as the PHP string itself.
 *  - Every check_result is a PHP-owned FFI record.
 *
 * One Tavo object per process: the library's state is process-wide.
 */

declare(strict_types=1);

/** The verdict of one check, as the module acts on it. */
final class TavoVerdict
{
    /**
     * @param string  $decision   "blocked" (a rule verdict the module acts on), "internal" (a verdict
     *                            tavo_result_action says to take no action on), "logged"
     *                            (log-only verdict), "allowed" (no verdict) or "not hooked"
     * @param int     $status     check_result.status (1: the record holds a verdict)
     * @param int     $action     check_result.action (4 rule, 2 log-only, 5 internal)
     * @param int     $ruleId     matched rule id (0 when none)
     * @param ?string $info       the rule's info text, or null
     * @param ?string $recognizer recognizer name, or null
     * @param int     $category   0, 1 or 2
     * @param bool    $paramHit   the parameter check upper-cased the mark
     * @param int     $elapsedNs  time the library calls of the check took, in nanoseconds
     */
    public function __construct(
        public readonly string $decision,
        public readonly int $status = 0,
        public readonly int $action = 0,
        public readonly int $ruleId = 0,
        public readonly ?string $info = null,
        public readonly ?string $recognizer = null,
        public readonly int $category = 0,
        public readonly bool $paramHit = false,
        public readonly int $elapsedNs = 0,
    ) {
    }
}

final class Tavo
{
    /** The action this module takes on a rule verdict; tavo_result_action
     * answers 0 instead for an internal verdict. */
    public const ACTION_BLOCK = 1;

    /** Which parameter is the checked value, where it is not the first:
     * the data a file write stores. */
    public const VALUE_PARAMETER = ['file_put_contents' => 1, 'fwrite' => 1, 'fputs' => 1];

    public readonly FFI $ffi;
    private FFI $libc;
    /** @var array<string, FFI\CData> buffers whose address the library keeps */
    private array $kept = [];
    /** @var array<string, FFI\CData> script name => its name buffer (the token) */
    private array $scripts = [];
    /** @var array<string, FFI\CData> pattern database: function name => function_entry pointer */
    private array $entries = [];
    private int $logMode = 0;
    private int $minLevel = 0;
    private int $group = 0;

    /**
     * Loads the library. Paths default to the environment (TAVO_LIBRARY,
     * TAVO_FFI_HEADER), then to the project's build directory.
     */
    public function __construct(?string $library = null, ?string $header = null)
    {
        $build = dirname(__DIR__, 2) . '/build';
        $library ??= getenv('TAVO_LIBRARY') ?: "$build/libtavo.so";
        $header ??= getenv('TAVO_FFI_HEADER') ?: "$build/clients/php/tavo_ffi.h";
        $declarations = @file_get_contents($header);
        if ($declarations === false) {
            throw new RuntimeException("cannot read $header (build the project first)");
        }
        $this->ffi = FFI::cdef($declarations, $library);
        $this->libc = FFI::cdef('int fflush(void *stream);');
    }

    /* ---- 1. Settings ------------------------------------------------- */

    /**
     * The settings the library needs before any check. $malwareDir is the
     * directory of danger marks (null: none); counting on records the time
     * of each check in the counter table; $configFile is read as the
     * internal configuration; the two pattern database paths replace the
     * fixed candidates when given.
     */
    public function settings(
        bool $exclusionList = true,
        ?string $malwareDir = null,
        bool $counters = false,
        ?string $configFile = null,
        ?string $versionedPatternDb = null,
        ?string $plainPatternDb = null,
    ): void {
        $this->ffi->tavo_set_exclude_list_opt($exclusionList ? 1 : 0);
        $this->ffi->tavo_set_malware_directory_config($this->keep('malware', $malwareDir));
        $this->ffi->tavo_counter_saver_set_active($counters ? 1 : 0, $counters ? 1 : 0);
        if ($versionedPatternDb !== null || $plainPatternDb !== null) {
            $this->ffi->tavo_pd_set_v2_database_paths(
                $this->keep('pd_versioned', $versionedPatternDb),
                $this->keep('pd_plain', $plainPatternDb),
            );
        }
        if ($configFile !== null) {
            $this->ffi->tavo_read_internal_config($configFile);
        }
    }

    /** The internal configuration's value for $key, or null. */
    public function configValue(string $key): ?string
    {
        return $this->ffi->tavo_get_config_key($key);
    }

    /* ---- 2. Loading -------------------------------------------------- */

    /**
     * Loads the rule database (the pattern database when one is installed,
     * else the rules dump), its whitelist ($application selects an
     * application whitelist) and the compiled exclusion pattern. Returns
     * tavo_make_global_copy's code (enum tavo_load_result, read as
     * $tavo->ffi->TAVO_LOAD_OK and so on): TAVO_LOAD_OK loaded,
     * TAVO_LOAD_NOTHING no rules dump, TAVO_LOAD_NO_ROOT no global_data record
     * (TAVO_LOAD_NO_LOCK_FILE and TAVO_LOAD_LOCK_FAILED concern an
     * explicit dump path only).
     */
    public function load(?string $application = null): int
    {
        $args = null;
        if ($application !== null) {
            $args = $this->ffi->new('global_copy_args');
            $name = self::cString($application);
            $args->app_name = FFI::cast('char *', $name);
            $code = $this->ffi->tavo_make_global_copy(FFI::addr($args));
        } else {
            $code = $this->ffi->tavo_make_global_copy(null);
        }
        $this->ffi->tavo_load_exclude_list(null);
        $this->entries = [];
        if ($code === $this->ffi->TAVO_LOAD_OK && $this->usesPatternDatabase()) {
            // The module finds a function's entry by name: index the walk.
            $this->ffi->tavo_pd_database_func_foreach(
                function ($name, $info, int $hooked, int $listed, $entry): void {
                    if ($name !== null && $hooked === 1 && !isset($this->entries[$name])) {
                        $this->entries[$name] = $entry;
                    }
                }
            );
        }
        return $code;
    }

    /** True while the pattern database is the loaded database. The version
     * flag alone keeps its value after a release, so the global_data record is
     * asked too. */
    public function usesPatternDatabase(): bool
    {
        return $this->ffi->tavo_get_database_version() === 1 && $this->ffi->tavo_get_global_data() !== null;
    }

    /** "pattern database", "rules dump" or "nothing". */
    public function databaseForm(): string
    {
        if ($this->usesPatternDatabase()) {
            return 'pattern database';
        }
        return $this->ffi->tavo_get_global_data() !== null ? 'rules dump' : 'nothing';
    }

    public function signature(): int
    {
        return $this->ffi->tavo_get_current_db_sig();
    }

    /* ---- 3. Request start -------------------------------------------- */

    /**
     * Starts a request for $script: request statistics, operation history,
     * the request data, server variables, the current script, then the
     * request-start check. $logMode non-zero turns "no verdict" into a
     * log-only verdict for this request's checks; $minLevel and $group
     * select the rules. $includes are files included at request start: the
     * result lists those carrying a danger mark.
     *
     * @param list<string> $requestData
     * @param list<string> $includes
     * @return array{0: TavoVerdict, 1: list<string>}
     */
    public function startRequest(
        string $script,
        array $requestData = [],
        int $logMode = 0,
        int $minLevel = 0,
        int $group = 0,
        int $queueLimit = 8,
        array $includes = [],
    ): array {
        $this->logMode = $logMode;
        $this->minLevel = $minLevel;
        $this->group = $group;
        $f = $this->ffi;
        $f->tavo_packets_stats_rinit();
        $f->tavo_queue_buffer_init($queueLimit);
        $f->tavo_clear_prepared_buffer();
        foreach ($requestData as $entry) {
            $f->tavo_add_prepared_buffer_req_data($entry);
        }
        $f->tavo_fix_prepared_buffer();
        $f->tavo_init_global_server();
        $this->setScript($script);
        $f->tavo_reset_logger_rce();

        $result = $f->new('check_result');
        $start = hrtime(true);
        $f->tavo_check_chain_rinit(FFI::addr($result), $logMode, $minLevel, $group, $script);
        $verdict = $this->verdict($result, false, hrtime(true) - $start);

        $marked = [];
        foreach ($includes as $path) {
            if ($f->tavo_precheck_params_for_inclusion_rinit($path) === 1) {
                $marked[] = $path;
            }
        }
        return [$verdict, $marked];
    }

    /** Makes $script the current script (and picks its whitelist entry). */
    public function setScript(string $script, bool $force = false): void
    {
        $this->scripts[$script] ??= self::cString($script);
        $this->ffi->tavo_set_cur_php_fname(FFI::cast('char *', $this->scripts[$script]), null, $force ? 1 : 0);
    }

    public function currentScript(): string
    {
        return $this->ffi->tavo_get_cur_php_fname();
    }

    /* ---- 4. Each hooked call ----------------------------------------- */

    /**
     * Checks one call of $function with $params. $value is what the rules'
     * main patterns look at (default: the first parameter, or the one
     * VALUE_PARAMETER names); $group, when
     * given, replaces the request's rule group for this call. Records the
     * operation in the history when the function is hooked.
     *
     * The thread's RCE logger flag is cleared before the parameter check,
     * so that it reflects this call's parameters only (the library leaves
     * clearing it to the module).
     *
     * @param list<string> $params
     */
    public function call(string $function, array $params, ?string $value = null, ?int $group = null): TavoVerdict
    {
        $group ??= $this->group;
        $f = $this->ffi;
        $info = $f->new('char[3]');
        $entry = null;
        if ($this->usesPatternDatabase()) {
            $entry = $this->entries[$function] ?? null;
            if ($entry === null) {
                return new TavoVerdict('not hooked');
            }
            $f->tavo_pd_database_make_info($entry, FFI::cast('unsigned char *', FFI::addr($info)));
        } elseif ($f->tavo_is_function_hooked($function, $info) === null) {
            return new TavoVerdict('not hooked');
        }
        $letter = $info[0];

        $f->tavo_free_func_params_new();
        foreach ($params as $p) {
            $f->tavo_add_func_param_new($p, strlen($p));
        }
        $value ??= $params[self::VALUE_PARAMETER[$function] ?? 0] ?? '';
        $length = strlen($value);
        $copy = $f->new('char[' . ($length + 1) . ']');
        FFI::memcpy($copy, $value, $length);
        $mark = $f->new('char[1]');
        $mark[0] = $letter;
        $result = $f->new('check_result');

        $f->tavo_reset_logger_rce();
        $start = hrtime(true);
        $f->tavo_param_check($mark, null, $f->tavo_get_params_flags($info));
        if ($entry !== null) {
            $f->tavo_pd_database_check(FFI::addr($result), $entry, $copy, $length,
                                       $this->logMode, $this->minLevel, $group);
        } else {
            $f->tavo_check_chain(null, FFI::addr($result), $this->logMode, $function, $copy, $length,
                                 $this->minLevel, $group);
        }
        $verdict = $this->verdict($result, $mark[0] !== $letter, hrtime(true) - $start);
        $f->tavo_queue_buffer_add($letter);
        return $verdict;
    }

    /** The request's operation history, newest first ("c|b|a|"). */
    public function history(): string
    {
        return $this->ffi->tavo_queue_buffer_string();
    }

    /**
     * The recorded parameter slots as the library holds them.
     * @return list<string>
     */
    public function recordedParams(): array
    {
        $values = [];
        $pos = $this->ffi->new('int');
        $len = $this->ffi->new('int');
        while (($text = $this->ffi->tavo_get_params_new(FFI::addr($pos), FFI::addr($len))) !== null) {
            $values[] = $text;
        }
        return $values;
    }

    /* ---- 5. Release --------------------------------------------------- */

    /** Gives back everything the loads took; the object can load again. */
    public function release(): void
    {
        $f = $this->ffi;
        $f->tavo_free_global_copy();
        $f->tavo_free_exclude_list();
        // Forget the pattern file's time so that the next load reads it again.
        $f->stat_rgx_time->tv_sec = 0;
        $f->stat_rgx_time->tv_nsec = 0;
        $f->tavo_free_internal_config();
        $f->tavo_free_wl_buffer();
        $f->tavo_free_queue();
        $f->tavo_clean_global_server();
        $f->tavo_free_cur_php_fname();
        $this->entries = [];
    }

    /** Resets the counters and this thread's RCE logger flag. */
    public function resetCounters(): void
    {
        $this->ffi->tavo_counter_saver_reset();
        $this->ffi->tavo_reset_logger_rce();
    }

    /* ---- Diagnostics ------------------------------------------------- */

    /**
     * The rule time table: rule id (or counter id) => nanoseconds, in the
     * order the ids were first counted. Empty while counting is off.
     * @return array<int, int>
     */
    public function counters(): array
    {
        $out = [];
        $pos = $this->ffi->new('int');
        while (($e = $this->ffi->tavo_counter_saver_iterate(FFI::addr($pos))) !== null) {
            $out[$e->rule_id] = $e->total;
        }
        return $out;
    }

    /**
     * Every function the active database knows, from tavo_func_foreach:
     * name => [info (3 bytes or null), hooked, listed, has pattern database entry].
     * @return array<string, array{info: ?string, hooked: int, listed: int, entry: bool}>
     */
    public function functions(): array
    {
        $out = [];
        $this->ffi->tavo_func_foreach(function ($name, $info, int $hooked, int $listed, $entry) use (&$out): void {
            if ($name === null || isset($out[$name])) {
                return;
            }
            $out[$name] = [
                'info' => $info === null ? null : FFI::string($info, 3),
                'hooked' => $hooked,
                'listed' => $listed,
                'entry' => $entry !== null,
            ];
        });
        return $out;
    }

    /**
     * Runs one of the library's listings ("func_dict", "func_dict_letter",
     * "groups_dict"), which write to the C standard output stream, and
     * flushes that stream so the lines come out in order with PHP's own.
     */
    public function printListing(string $which): void
    {
        match ($which) {
            'func_dict' => $this->ffi->tavo_print_func_dict(),
            'func_dict_letter' => $this->ffi->tavo_print_func_dict_letter(),
            'groups_dict' => $this->ffi->tavo_print_groups_dict(),
        };
        $this->libc->fflush(null);
    }

    /* ---- Internals --------------------------------------------------- */

    /** Turns a filled check_result into what the module does with it. */
    private function verdict(FFI\CData $r, bool $paramHit, int $elapsedNs): TavoVerdict
    {
        $f = $this->ffi;
        $decision = 'allowed';
        if ($r->status === $f->TAVO_STATUS_VERDICT && $r->action === $f->TAVO_ACTION_LOG_ONLY) {
            $decision = 'logged';
        } elseif ($r->status === $f->TAVO_STATUS_VERDICT) {
            $act = $f->tavo_result_action(FFI::addr($r), self::ACTION_BLOCK);
            $decision = $act !== 0 ? 'blocked' : 'internal';
        }
        $info = FFI::isNull($r->info) ? null : FFI::string(FFI::cast('char *', $r->info));
        $recognizer = FFI::isNull($r->recognizer) ? null : FFI::string($r->recognizer);
        return new TavoVerdict($decision, $r->status, $r->action, $r->rule_id, $info, $recognizer,
                               $r->category, $paramHit, $elapsedNs);
    }

    /** A NUL-terminated copy of $s in a PHP-owned FFI buffer. */
    private static function cString(string $s): FFI\CData
    {
        $buf = FFI::new('char[' . (strlen($s) + 1) . ']');
        FFI::memcpy($buf, $s, strlen($s));
        return $buf;
    }

    /**
     * Keeps a copy of $s under $slot for as long as the library may use its
     * address; returns the pointer to pass (null for null). The previous
     * buffer of the slot stays alive too: the library may still hold it
     * until the call that replaces it returns.
     */
    private function keep(string $slot, ?string $s): ?FFI\CData
    {
        if ($s === null) {
            return null;
        }
        $buf = self::cString($s);
        $this->kept[$slot . '#' . count($this->kept)] = $buf;
        return FFI::cast('char *', $buf);
    }
}
