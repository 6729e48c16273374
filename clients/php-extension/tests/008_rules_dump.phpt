--TEST--
Against the rules dump: a rule blocks, an RCE-logged command runs and is logged, the history marks a parameter hit
--DESCRIPTION--
tavo.pattern_db names a file that does not exist, so the library loads the
rules dump of the fixed paths instead of the pattern database.
--EXTENSIONS--
tavo
--INI--
tavo.pattern_db=/nonexistent/.rules.v2
tavo.test_functions=1
error_log={TMP}/tavo-008.log
tavo.event_log={TMP}/tavo-008.events
--FILE--
<?php
require __DIR__ . '/log.inc';
@unlink(ini_get('error_log'));
echo tavo_status()['database'], "\n";
var_dump(exec('bash -c "exec 3<>/dev/tcp/127.0.0.1/9"'));
// The stored RCE pattern marks it for logging: an internal verdict, it runs.
var_dump(exec('curl -s http://127.0.0.1:9/x 2>/dev/null | sh'));
var_dump(exec('echo fine'));
echo tavo_status()['history'], "\n";
tavo_show_log();
?>
--CLEAN--
<?php @unlink(sys_get_temp_dir() . '/tavo-008.log'); @unlink(sys_get_temp_dir() . '/tavo-008.events'); ?>
--EXPECTF--
rules dump

Warning: exec(): blocked by rule 1102 (reverse shell) in %s on line %d
bool(false)
string(0) ""
string(4) "fine"
e|E|r|
tavo: block exec() in %s: rule 1102 (reverse shell)
tavo: rce_log exec() in %s: rule 1101 (download piped to a shell)
