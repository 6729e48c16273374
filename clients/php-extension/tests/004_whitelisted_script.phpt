--TEST--
A script whitelisted for a rule is not blocked by it; other rules still apply
--DESCRIPTION--
tavo.script_override makes the module report a fixed script name, here the
one the example whitelist exempts from rules 2001, 2011 and 2013.
--EXTENSIONS--
tavo
--INI--
tavo.script_override=/var/www/site/wp-admin/update.php
error_log={TMP}/tavo-004.log
tavo.event_log={TMP}/tavo-004.events
--FILE--
<?php
require __DIR__ . '/log.inc';
@unlink(ini_get('error_log'));
$target = sys_get_temp_dir() . '/tavo-004-plugin.php';
// Rule 2011 (PHP code written to a PHP file) is whitelisted for update.php.
var_dump(file_put_contents($target, '<?php echo "updated";'));
var_dump(file_get_contents($target));
// Rule 2012 (web shell written) is not.
var_dump(file_put_contents($target, 'FilesMan'));
var_dump(file_get_contents($target));
tavo_show_log();
?>
--CLEAN--
<?php
@unlink(sys_get_temp_dir() . '/tavo-004.log'); @unlink(sys_get_temp_dir() . '/tavo-004.events');
@unlink(sys_get_temp_dir() . '/tavo-004-plugin.php');
?>
--EXPECTF--
int(21)
string(21) "<?php echo "updated";"

Warning: file_put_contents(): blocked by rule 2012 (web shell written) in %s on line %d
bool(false)
string(21) "<?php echo "updated";"
tavo: block file_put_contents() in /var/www/site/wp-admin/update.php: rule 2012 (web shell written)
