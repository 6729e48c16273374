--TEST--
The reload check runs at most once per interval (default one second)
--EXTENSIONS--
tavo
--INI--
tavo.pattern_db={TMP}/tavo-010.rules.v2
tavo.test_functions=1
error_log={TMP}/tavo-010.log
tavo.event_log={TMP}/tavo-010.events
--FILE--
<?php
$pd = ini_get('tavo.pattern_db');
copy('/usr/share/tavo-php-opts/.rules.v2', $pd);
// The request start checked a moment ago: too early to look again.
var_dump(tavo_reload(false), tavo_status()['database']);
usleep(1100000);
var_dump(tavo_reload(false), tavo_status()['database']);
?>
--CLEAN--
<?php
@unlink(sys_get_temp_dir() . '/tavo-010.rules.v2');
@unlink(sys_get_temp_dir() . '/tavo-010.log'); @unlink(sys_get_temp_dir() . '/tavo-010.events');
?>
--EXPECT--
bool(false)
string(10) "rules dump"
bool(true)
string(16) "pattern database"
