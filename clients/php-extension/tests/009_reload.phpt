--TEST--
Reload without restart: a database that appears or moves forward is loaded; a loaded database damaged in place with nothing else to load leaves the process unchecked until one loads; every load and change of form is an event
--EXTENSIONS--
tavo
--INI--
tavo.pattern_db={TMP}/tavo-009.rules.v2
tavo.reload_interval=0
tavo.test_functions=1
error_log={TMP}/tavo-009.log
tavo.event_log={TMP}/tavo-009.events
--FILE--
<?php
require __DIR__ . '/log.inc';
@unlink(ini_get('error_log'));
$pd = ini_get('tavo.pattern_db');
$opts = '/usr/share/tavo-php-opts';
function show(string $what): void
{
    $s = tavo_status();
    printf("%-34s %-16s %2d hooked, %d loads, %d failed\n", $what, $s['database'], count($s['hooked']), $s['loads'], $s['failures']);
}
show('start (no pattern database)');
var_dump(tavo_reload(false));

copy("$opts/.rules.v2", $pd);
var_dump(tavo_reload(false));
show('pattern database appeared');
var_dump(tavo_reload(false));
touch($pd, time() + 10);
var_dump(tavo_reload(false));
show('pattern database moved forward');

// The rules dump files gone: the pattern database is loaded again.
rename("$opts/.rules", "$opts/.rules.saved");
rename("$opts/.rulesdump", "$opts/.rulesdump.saved");
var_dump(tavo_reload(false));
show('rules dump gone');

// The loaded pattern database damaged in place: the copy that maps it
// cannot stay, and nothing else loads: both attempts fail, the module
// says so and retries.
$fh = fopen($pd, 'r+');
fwrite($fh, str_repeat("\xff", 64));
fclose($fh);
touch($pd, time() + 20);
var_dump(tavo_reload(false));
show('nothing to load');
var_dump(exec('echo unchecked'));
rename("$opts/.rules.saved", "$opts/.rules");
rename("$opts/.rulesdump.saved", "$opts/.rulesdump");
var_dump(tavo_reload(false));
show('rules dump back');
var_dump(exec('bash -c "exec 3<>/dev/tcp/127.0.0.1/9"'));
tavo_show_log();
?>
--CLEAN--
<?php
$opts = '/usr/share/tavo-php-opts';
foreach (['.rules', '.rulesdump'] as $f) {
    if (file_exists("$opts/$f.saved")) rename("$opts/$f.saved", "$opts/$f");
}
@unlink(sys_get_temp_dir() . '/tavo-009.rules.v2');
@unlink(sys_get_temp_dir() . '/tavo-009.log'); @unlink(sys_get_temp_dir() . '/tavo-009.events');
?>
--EXPECTF--
start (no pattern database)        rules dump       26 hooked, 1 loads, 0 failed
bool(false)
bool(true)
pattern database appeared          pattern database 26 hooked, 2 loads, 0 failed
bool(false)
bool(true)
pattern database moved forward     pattern database 26 hooked, 3 loads, 0 failed
bool(true)
rules dump gone                    pattern database 26 hooked, 4 loads, 0 failed
bool(true)
nothing to load                    nothing           0 hooked, 4 loads, 2 failed
string(9) "unchecked"
bool(true)
rules dump back                    rules dump       26 hooked, 5 loads, 2 failed

Warning: exec(): blocked by rule 1102 (reverse shell) in %s on line %d
bool(false)
tavo: reload pattern database %stavo-009.rules.v2 (signature 20261220)
tavo: form_change pattern database %stavo-009.rules.v2: the pattern database replaces the rules dump
tavo: reload pattern database %stavo-009.rules.v2 (signature 20261220)
tavo: reload pattern database %stavo-009.rules.v2 (signature 20261220)
tavo: reload_failed (code 2): reload failed; loading again
tavo: load_failed (code 2): reload failed again: no rule database is loaded; hooked calls are not checked until one loads
tavo: reload rules dump /usr/share/tavo-php-opts/.rules (signature 20261220001)
tavo: block exec() in %s009_reload.php: rule 1102 (reverse shell)
