--TEST--
1000 reloads of the pattern database in one process leave the resident memory flat
--EXTENSIONS--
tavo
--INI--
tavo.test_functions=1

error_log={TMP}/tavo-011.log
tavo.event_log={TMP}/tavo-011.events
--FILE--
<?php
require __DIR__ . '/memory.inc';
[$before, $after] = tavo_reload_rss(1000, 1000);
$s = tavo_status();
echo $s['database'], ', ', $s['loads'], " loads\n";
// A leak of 128 bytes per reload would show as 125 kB.
printf("private memory growth %s\n", $after - $before < 125 ? 'below 125 kB' : ($after - $before) . ' kB');
?>
--CLEAN--
<?php @unlink(sys_get_temp_dir() . '/tavo-011.log'); @unlink(sys_get_temp_dir() . '/tavo-011.events'); ?>
--EXPECT--
pattern database, 2001 loads
private memory growth below 125 kB
