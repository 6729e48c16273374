--TEST--
Recorded values: the history marks the call whose check hit, logged values cannot forge log lines, nested arrays are joined, the request starts with its own parameters
--EXTENSIONS--
tavo
--INI--
tavo.test_functions=1
error_log={TMP}/tavo-019.log
--FILE--
<?php
// Before any hooked call the slots hold this request's parameters: the
// script's name first (the CLI has no query, form or cookies).
var_dump(tavo_status()['params'] === [__FILE__]);
require __DIR__ . '/log.inc';
require __DIR__ . '/child.inc';
@unlink(ini_get('error_log'));

// A pattern database rule on the domain blacklist marks the newest letter
// of the history: the fsockopen it checked, not the fopen before it.
$f = fopen(__FILE__, 'r');
fclose($f);
var_dump(@fsockopen('evil.example', 80));
echo tavo_status()['history'], "\n";

// Nested arrays are joined in place, as flat ones are; a float is written
// as PHP writes it.
$tmp = sys_get_temp_dir() . '/tavo-019.txt';
@file_put_contents($tmp, [['a', ['b', 'c']], 'd', ['key' => 'value'], 0.1]);
var_dump(tavo_status()['params'][1]);
@unlink($tmp);

// A logged value with line breaks and escape sequences stays on its one
// log line (log-only mode logs the values of the calls it lets run).
$d = tavo_workdir('019');
tavo_cli("$d/www/index.txt", "<?php exec(\"echo 'a\\ntavo: reloaded the pattern database /forged\\r\\x1b[2J\\\\'\");",
         ['tavo.log_only' => '1'], "$d/php.log");
$lines = preg_grep('/^\[[^\]]*\] tavo: log-only: exec/', file("$d/php.log", FILE_IGNORE_NEW_LINES));
echo count($lines), " log line\n", preg_replace('/^\[[^\]]*\] /', '', implode("\n", $lines)), "\n";
echo count(file("$d/php.log")) - count(preg_grep('/^\[/', file("$d/php.log"))), " lines not starting with a time stamp\n";
tavo_rmtree($d);
?>
--CLEAN--
<?php @unlink(sys_get_temp_dir() . '/tavo-019.log'); ?>
--EXPECTF--
bool(true)
bool(false)
K|f|r|
string(24) "a b c d key: value
 0.1"
1 log line
tavo: log-only: exec(echo 'a\ntavo: reloaded the pattern database /forged\r\x1b[2J\\') in %s/www/index.txt
0 lines not starting with a time stamp
