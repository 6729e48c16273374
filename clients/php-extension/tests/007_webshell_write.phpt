--TEST--
Writing a web shell with file_put_contents or opening a PHP file for writing is blocked
--EXTENSIONS--
tavo
--INI--
error_log={TMP}/tavo-007.log
tavo.event_log={TMP}/tavo-007.events
--FILE--
<?php
require __DIR__ . '/log.inc';
@unlink(ini_get('error_log'));
$dir = sys_get_temp_dir() . '/tavo-007-uploads';
@mkdir($dir);
var_dump(file_put_contents("$dir/shell.php", '<?php /* FilesMan */ eval($_POST["c"]); ?>'));
var_dump(file_exists("$dir/shell.php"));
// Named arguments reach the same parameter positions.
var_dump(file_put_contents(data: '<?php system($_GET["c"]);', filename: "$dir/x.php"));
var_dump(fopen("$dir/y.php", 'w'));
var_dump(file_exists("$dir/y.php"));
// Reading a PHP file and writing plain data are fine.
var_dump(is_resource(fopen(__FILE__, 'r')));
var_dump(file_put_contents("$dir/notes.txt", 'hello'));
tavo_show_log();
?>
--CLEAN--
<?php
$dir = sys_get_temp_dir() . '/tavo-007-uploads';
@unlink("$dir/notes.txt");
@rmdir($dir);
@unlink(sys_get_temp_dir() . '/tavo-007.log'); @unlink(sys_get_temp_dir() . '/tavo-007.events');
?>
--EXPECTF--
Warning: file_put_contents(): blocked by rule 2011 (PHP code written to a PHP file) in %s on line %d
bool(false)
bool(false)

Warning: file_put_contents(): blocked by rule 2011 (PHP code written to a PHP file) in %s on line %d
bool(false)

Warning: fopen(): blocked by rule 2001 (PHP file opened for writing) in %s on line %d
bool(false)
bool(false)
bool(true)
int(5)
tavo: block file_put_contents() in %s: rule 2011 (PHP code written to a PHP file)
tavo: block file_put_contents() in %s: rule 2011 (PHP code written to a PHP file)
tavo: block fopen() in %s: rule 2001 (PHP file opened for writing)
