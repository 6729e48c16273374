--TEST--
A reload whose new files do not load keeps the loaded database: a damaged pattern database, a damaged rules dump, a missing lock file, a lock that is never let go; one event per change, and a later good file loads
--DESCRIPTION--
Each new file is put in place the proper way (a complete file renamed over
the old one), so the loaded copy stays sound and the module must keep it.
The attack is judged by its side effect: the marker file the command would
create. The first command is blocked by both database forms, the second by
the pattern database alone: a damaged pattern database must not hand the
process over to the rules dump, which carries other rules.
--EXTENSIONS--
tavo
--INI--
tavo.pattern_db={TMP}/tavo-024.rules.v2
tavo.reload_interval=0
tavo.form_change_delay=0
tavo.test_functions=1
error_log={TMP}/tavo-024.log
tavo.event_log={TMP}/tavo-024.events
--FILE--
<?php
require __DIR__ . '/log.inc';
@unlink(ini_get('error_log'));
$pd = ini_get('tavo.pattern_db');
$opts = '/usr/share/tavo-php-opts';
$lock = "$opts/.tavo-lock";
$good_pd = file_get_contents("$opts/.rules.v2");
$good_rules = file_get_contents("$opts/.rules");
// Put back by --CLEAN--: the other tests use the fixed files.
copy("$opts/.rules", sys_get_temp_dir() . '/tavo-024.rules.saved');
file_put_contents(sys_get_temp_dir() . '/tavo-024.rules.mtime', (string)filemtime("$opts/.rules"));

const MARKER = __DIR__ . '/tavo-024.marker';
const BOTH_FORMS_BLOCK = 'bash -c "touch MARKER; exec 3<>/dev/tcp/127.0.0.1/9"';
const PATTERN_DB_BLOCKS = 'ls; touch MARKER; bash -i >& /dev/tcp/127.0.0.1/9 0>&1';

function show(string $what, bool $reloaded, string $attack = BOTH_FORMS_BLOCK): void
{
    @unlink(MARKER);
    @exec(str_replace('MARKER', MARKER, $attack) . ' 2>/dev/null');
    $s = tavo_status();
    printf("%-34s %-6s %-16s %d loads, attack %s\n", $what, $reloaded ? 'reload' : '-', $s['database'],
           $s['loads'], file_exists(MARKER) ? 'RAN' : 'stopped');
}

/** Puts $bytes at $path the proper way: a new file renamed over the old.
 * Written with fwrite, which the example rules do not hook: a database holds
 * the rules' own patterns, and the example web-shell rule finds them in the
 * data file_put_contents would write. */
function replace(string $path, string $bytes, ?int $mtime = null): void
{
    $f = fopen("$path.new", 'wb');
    fwrite($f, $bytes);
    fclose($f);
    if ($mtime !== null) {
        touch("$path.new", $mtime);
    }
    rename("$path.new", $path);
}

$t = time();
replace($pd, $good_pd);
show('pattern database there', tavo_reload(false), PATTERN_DB_BLOCKS);

// A pattern database with a wrong magic number. The rules dump beside it
// loads, but does not block the second command.
replace($pd, "\x01" . substr($good_pd, 1));
show('damaged pattern database', tavo_reload(false), PATTERN_DB_BLOCKS);
show('nothing changed since', tavo_reload(false), PATTERN_DB_BLOCKS);
replace($pd, $good_pd);
show('good pattern database', tavo_reload(false), PATTERN_DB_BLOCKS);

// The rules dump: newer than its prepared form, so it is restored under
// the lock.
unlink($pd);
show('pattern database gone', tavo_reload(false));
replace("$opts/.rules", substr($good_rules, 0, 1000), $t + 10);
show('damaged rules dump', tavo_reload(false));
replace("$opts/.rules", $good_rules, $t + 20);
show('good rules dump', tavo_reload(false));

rename($lock, "$lock.saved");
replace("$opts/.rules", $good_rules, $t + 30);
show('lock file missing', tavo_reload(false));
show('nothing changed since', tavo_reload(false));
rename("$lock.saved", $lock);
show('lock file back', tavo_reload(false));

// A writer that holds the exclusive lock and never lets go: the trial
// load waits for the lock, is stopped after its time, and the loaded copy
// stays; the check returns instead of waiting with it.
$locker = proc_open(['perl', '-e', 'use Fcntl; $| = 1; open(my $f, "+<", $ARGV[0]) or die "$!";
    fcntl($f, F_SETLKW, pack("s s x4 q q l x4", F_WRLCK, SEEK_SET, 0, 0, 0)) or die "$!";
    print "locked\n"; sleep 60;', $lock], [1 => ['pipe', 'w']], $pipes);
echo trim(fgets($pipes[1])), "\n";
replace("$opts/.rules", $good_rules, $t + 40);
$start = microtime(true);
show('lock held by a writer', tavo_reload(false));
$waited = microtime(true) - $start;
printf("waited %s\n", $waited >= 4.5 && $waited < 8 ? 'about 5 s' : "$waited s");
proc_terminate($locker, 9);
proc_close($locker);
show('lock let go, nothing changed', tavo_reload(false));
touch("$opts/.rules", $t + 50);
show('rules dump touched', tavo_reload(false));
// With the rules dump loaded, a damaged pattern database beside a new
// rules dump does not stop the update.
replace($pd, "\x01" . substr($good_pd, 1));
replace("$opts/.rules", $good_rules, $t + 60);
show('new rules dump, damaged pd beside', tavo_reload(false));
@unlink(MARKER);

foreach (tavo_log_lines() as $line) {
    if (!str_starts_with($line, 'tavo: block ')) {
        echo $line, "\n";
    }
}
?>
--CLEAN--
<?php
$opts = '/usr/share/tavo-php-opts';
$tmp = sys_get_temp_dir();
if (file_exists("$opts/.tavo-lock.saved")) rename("$opts/.tavo-lock.saved", "$opts/.tavo-lock");
if (file_exists("$tmp/tavo-024.rules.saved")) {
    rename("$tmp/tavo-024.rules.saved", "$opts/.rules");
    touch("$opts/.rules", (int)file_get_contents("$tmp/tavo-024.rules.mtime"));
}
foreach (['.rules.v2', '.rules.v2.new', '.rules.mtime', '.log', '.events'] as $f) {
    @unlink("$tmp/tavo-024$f");
}
@unlink(__DIR__ . '/tavo-024.marker');
?>
--EXPECTF--
pattern database there             reload pattern database 2 loads, attack stopped
damaged pattern database           -      pattern database 2 loads, attack stopped
nothing changed since              -      pattern database 2 loads, attack stopped
good pattern database              reload pattern database 3 loads, attack stopped
pattern database gone              reload rules dump       4 loads, attack stopped
damaged rules dump                 -      rules dump       4 loads, attack stopped
good rules dump                    reload rules dump       5 loads, attack stopped
lock file missing                  -      rules dump       5 loads, attack stopped
nothing changed since              -      rules dump       5 loads, attack stopped
lock file back                     reload rules dump       6 loads, attack stopped
locked
lock held by a writer              -      rules dump       6 loads, attack stopped
waited about 5 s
lock let go, nothing changed       -      rules dump       6 loads, attack stopped
rules dump touched                 reload rules dump       7 loads, attack stopped
new rules dump, damaged pd beside  reload rules dump       8 loads, attack stopped
tavo: reload pattern database %stavo-024.rules.v2 (signature 20261220)
tavo: form_change pattern database %stavo-024.rules.v2: the pattern database replaces the rules dump
tavo: reload_refused pattern database %stavo-024.rules.v2: the pattern database file does not load (the rules dump would replace it): the loaded pattern database stays until the files change again
tavo: reload pattern database %stavo-024.rules.v2 (signature 20261220)
tavo: reload rules dump /usr/share/tavo-php-opts/.rules (signature 20261220001)
tavo: form_change rules dump /usr/share/tavo-php-opts/.rules: the rules dump replaces the pattern database
tavo: reload_refused rules dump /usr/share/tavo-php-opts/.rules (code 2): the new files do not load: the loaded rules dump stays until the files change again
tavo: reload rules dump /usr/share/tavo-php-opts/.rules (signature 20261220001)
tavo: reload_refused rules dump /usr/share/tavo-php-opts/.rules (code 2): the new files do not load: the loaded rules dump stays until the files change again
tavo: reload rules dump /usr/share/tavo-php-opts/.rules (signature 20261220001)
tavo: reload_refused rules dump /usr/share/tavo-php-opts/.rules: the new files did not load in time (the trial load was stopped): the loaded rules dump stays until the files change again
tavo: reload rules dump /usr/share/tavo-php-opts/.rules (signature 20261220001)
tavo: reload rules dump /usr/share/tavo-php-opts/.rules (signature 20261220001)
