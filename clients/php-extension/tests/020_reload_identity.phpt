--TEST--
Reload on any change of a database file's identity: a rollback to an older file, in-place overwrites (a reload after one recovers), a copy kept while its files are missing, a change of form only after tavo.form_change_delay
--EXTENSIONS--
tavo
--INI--
tavo.pattern_db={TMP}/tavo-020.rules.v2
tavo.reload_interval=0
tavo.form_change_delay=1
tavo.test_functions=1
error_log={TMP}/tavo-020.log
tavo.event_log={TMP}/tavo-020.events
--FILE--
<?php
require __DIR__ . '/log.inc';
@unlink(ini_get('error_log'));
$pd = ini_get('tavo.pattern_db');
$opts = '/usr/share/tavo-php-opts';
$good = file_get_contents("$opts/.rules.v2");
function show(string $what, bool $reloaded): void
{
    $s = tavo_status();
    $shell = @exec('bash -c "exec 3<>/dev/tcp/127.0.0.1/9"') === false ? 'blocked' : 'RAN';
    printf("%-40s %-8s %-16s %d loads, reverse shell %s\n", $what, $reloaded ? 'reload' : '-', $s['database'],
           $s['loads'], $shell);
}
/** Overwrites $path in place (same inode) with $bytes, keeping its time. */
function overwrite_in_place(string $path, string $bytes): void
{
    $time = filemtime($path);
    $fh = fopen($path, 'r+');
    ftruncate($fh, 0);
    fwrite($fh, $bytes);
    fclose($fh);
    touch($path, $time);
}

copy("$opts/.rules.v2", $pd);
touch($pd, time());
show('pattern database there', tavo_reload(false));
show('nothing changed', tavo_reload(false));
touch($pd, time() - 3600);
show('rolled back to an older time', tavo_reload(false));
$ino = fileinode($pd);
overwrite_in_place($pd, substr($good, 0, intdiv(strlen($good), 2)));
show('truncated in place, same time', tavo_reload(false));
overwrite_in_place($pd, $good);
show('whole again in place, same time', tavo_reload(false));
var_dump(fileinode($pd) === $ino);

// Every database file gone: the loaded copy stays (its mapping outlives
// the name), said once.
rename($pd, "$pd.saved");
rename("$opts/.rules", "$opts/.rules.saved");
rename("$opts/.rulesdump", "$opts/.rulesdump.saved");
show('no database file at all', tavo_reload(false));
show('still none', tavo_reload(false));
rename("$opts/.rules.saved", "$opts/.rules");
rename("$opts/.rulesdump.saved", "$opts/.rulesdump");
// Only the pattern database missing: the loaded one stays for
// tavo.form_change_delay seconds, then the rules dump is loaded.
show('rules dump back, pattern database not', tavo_reload(false));
sleep(2);
show('after tavo.form_change_delay', tavo_reload(false));
rename("$pd.saved", $pd);
show('pattern database back', tavo_reload(false));
// The database events (the blocks are in the table above).
foreach (tavo_log_lines() as $line) {
    if (!str_starts_with($line, 'tavo: block ')) {
        echo $line, "\n";
    }
}
?>
--CLEAN--
<?php
$opts = '/usr/share/tavo-php-opts';
foreach (['.rules', '.rulesdump'] as $f) {
    if (file_exists("$opts/$f.saved")) rename("$opts/$f.saved", "$opts/$f");
}
foreach (['.rules.v2', '.rules.v2.saved', '.log', '.events'] as $f) {
    @unlink(sys_get_temp_dir() . "/tavo-020$f");
}
?>
--EXPECTF--
pattern database there                   reload   pattern database 2 loads, reverse shell blocked
nothing changed                          -        pattern database 2 loads, reverse shell blocked
rolled back to an older time             reload   pattern database 3 loads, reverse shell blocked
truncated in place, same time            reload   rules dump       4 loads, reverse shell blocked
whole again in place, same time          reload   pattern database 5 loads, reverse shell blocked
bool(true)
no database file at all                  -        pattern database 5 loads, reverse shell blocked
still none                               -        pattern database 5 loads, reverse shell blocked
rules dump back, pattern database not    -        pattern database 5 loads, reverse shell blocked
after tavo.form_change_delay             reload   rules dump       6 loads, reverse shell blocked
pattern database back                    reload   pattern database 7 loads, reverse shell blocked
tavo: reload pattern database %stavo-020.rules.v2 (signature 20261220)
tavo: form_change pattern database %stavo-020.rules.v2: the pattern database replaces the rules dump
tavo: reload pattern database %stavo-020.rules.v2 (signature 20261220)
tavo: reload rules dump /usr/share/tavo-php-opts/.rules (signature 20261220001)
tavo: form_change rules dump /usr/share/tavo-php-opts/.rules: the rules dump replaces the pattern database
tavo: reload pattern database %stavo-020.rules.v2 (signature 20261220)
tavo: form_change pattern database %stavo-020.rules.v2: the pattern database replaces the rules dump
tavo: kept pattern database %stavo-020.rules.v2: no rule database file is there: the loaded one stays until one appears
tavo: kept pattern database %stavo-020.rules.v2: the pattern database file is missing: the loaded one stays until it is back, or the rules dump is loaded after tavo.form_change_delay seconds
tavo: reload rules dump /usr/share/tavo-php-opts/.rules (signature 20261220001)
tavo: form_change rules dump /usr/share/tavo-php-opts/.rules: the rules dump replaces the pattern database
tavo: reload pattern database %stavo-020.rules.v2 (signature 20261220)
tavo: form_change pattern database %stavo-020.rules.v2: the pattern database replaces the rules dump
