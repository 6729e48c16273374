<?php
/*
 * Shared pieces of the PHP client's tests: plain assertions with a summary,
 * the private-namespace guard, and the example rule set compiled by the
 * rule compiler and installed in the system's fixed directories (which,
 * inside scripts/private-run, are private tmpfs mounts).
 *
 * Environment (set by CTest): TAVO_LIBRARY, TAVO_FFI_HEADER, TAVO_RULEC,
 * TAVO_EXCLCOMP, TAVO_SOURCE_DIR.
 */

declare(strict_types=1);

require_once dirname(__DIR__) . '/Tavo.php';

const OPTS_DIR = '/usr/share/tavo-php-opts';
const EXCLUSION_LIST = '/etc/sysconfig/corvexa/malware-filters-admin-conf/pd-combined.txt';

final class Outcome
{
    public static int $passed = 0;
    public static int $failed = 0;
    public static string $section = '';
}

/** Ends the program unless it runs inside the private mount namespace. */
function require_private_mounts(): void
{
    if (getenv('TAVO_PRIVATE_NS') !== '1') {
        fwrite(STDERR, "refusing to run: start this test through scripts/private-run\n");
        exit(2);
    }
}

function section(string $name): void
{
    Outcome::$section = $name;
}

function check(bool $ok, string $what): void
{
    if ($ok) {
        Outcome::$passed++;
        return;
    }
    Outcome::$failed++;
    $where = debug_backtrace(DEBUG_BACKTRACE_IGNORE_ARGS, 2);
    $line = $where[count($where) - 1]['line'] ?? 0;
    fwrite(STDERR, sprintf("FAIL [%s] %s (line %d)\n", Outcome::$section, $what, $line));
}

function check_same(mixed $expected, mixed $actual, string $what): void
{
    $ok = $expected === $actual;
    check($ok, $ok ? $what : $what . ': expected ' . var_export($expected, true) . ', got ' . var_export($actual, true));
}

/** Prints the summary and exits: 0 when every check passed. */
function done(): never
{
    printf("%d checks passed, %d failed\n", Outcome::$passed, Outcome::$failed);
    exit(Outcome::$failed === 0 && Outcome::$passed > 0 ? 0 : 1);
}

function env_path(string $name): string
{
    $v = getenv($name);
    if ($v === false || $v === '') {
        fwrite(STDERR, "$name is not set\n");
        exit(2);
    }
    return $v;
}

function run(string $command): string
{
    exec($command . ' 2>&1', $lines, $status);
    if ($status !== 0) {
        fwrite(STDERR, "command failed ($status): $command\n" . implode("\n", $lines) . "\n");
        exit(1);
    }
    return implode("\n", $lines);
}

function copy_file(string $from, string $to): void
{
    if (!is_dir(dirname($to))) {
        mkdir(dirname($to), 0755, true);
    }
    if (!copy($from, $to)) {
        fwrite(STDERR, "cannot copy $from to $to\n");
        exit(1);
    }
}

/**
 * The example rule set compiled into a fresh staging directory; returns
 * the directory (its malware/ subdirectory holds the danger marks).
 */
function build_example_rules(): string
{
    $dir = sys_get_temp_dir() . '/tavo-php-test.' . getmypid();
    if (!is_dir($dir)) {
        mkdir($dir);
    }
    register_shutdown_function(static fn () => run('rm -rf ' . escapeshellarg($dir)));
    $source = env_path('TAVO_SOURCE_DIR') . '/examples/rules/rules.json';
    run(escapeshellarg(env_path('TAVO_RULEC')) . ' build ' . escapeshellarg($source) . ' --out ' . escapeshellarg($dir));
    return $dir;
}

/** Installs the whitelists of the staging directory in the fixed places. */
function install_whitelists(string $staging): void
{
    copy_file("$staging/rules_whitelist", OPTS_DIR . '/rules_whitelist');
    copy_file("$staging/applications/shop_rules_whitelist", OPTS_DIR . '/applications/shop_rules_whitelist');
}

/** Installs the pattern database form of the staging directory. */
function install_pattern_database(string $staging): void
{
    copy_file("$staging/.rules.v2", OPTS_DIR . '/.rules.v2');
}

/**
 * Installs the rules dump form of the staging directory (the dump file,
 * and with $prepared its prepared mapped form), the lock file the loader
 * takes, and the per-script rule files.
 */
function install_rules_dump(string $staging, bool $prepared): void
{
    touch(OPTS_DIR . '/.tavo-lock');
    copy_file("$staging/.rules", OPTS_DIR . '/.rules');
    if ($prepared) {
        copy_file("$staging/.rulesdump", OPTS_DIR . '/.rulesdump');
    }
    foreach (glob("$staging/phpmorvel.compiled.rules/*") as $file) {
        copy_file($file, OPTS_DIR . '/phpmorvel.compiled.rules/' . basename($file));
    }
}

/** Runs a PHP script of this directory in a child process (same namespace,
 * same installed files, same interpreter settings); returns its output. */
function run_php(string $script, string ...$args): string
{
    $command = escapeshellarg(PHP_BINARY) . ' -n -d extension=ffi -d ffi.enable=1 ' . escapeshellarg(__DIR__ . "/$script");
    foreach ($args as $a) {
        $command .= ' ' . escapeshellarg($a);
    }
    return run($command);
}

/** Compiles the bundled exclusion list with exclcomp into its fixed place. */
function install_exclusion_list(): void
{
    copy_file(env_path('TAVO_SOURCE_DIR') . '/examples/pd-combined.txt', EXCLUSION_LIST);
    run(escapeshellarg(env_path('TAVO_EXCLCOMP')));
}

/** Removes every installed database file. */
function uninstall_databases(): void
{
    foreach (['.rules.v2', '.rules', '.rulesdump', '.tavo-lock'] as $name) {
        @unlink(OPTS_DIR . "/$name");
    }
}
