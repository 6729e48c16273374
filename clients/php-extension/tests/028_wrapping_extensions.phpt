--TEST--
An extension loaded after the module that wraps the same functions (phar's handlers over fopen, file_exists, file_get_contents): every call runs once through both, and is still checked
--EXTENSIONS--
tavo
--INI--
tavo.enabled=0
--FILE--
<?php
require __DIR__ . '/log.inc';
require __DIR__ . '/child.inc';
$d = tavo_workdir('028');
$phar = PHP_EXTENSION_DIR . '/phar.so';
$ini = is_file($phar) ? ['extension' => $phar] : [];  // the child starts with -n: phar after the module
$code = '<?php
var_dump(extension_loaded("phar"));
var_dump(file_exists(__FILE__), strlen(file_get_contents(__FILE__)) > 0, is_resource(fopen(__FILE__, "r")));
var_dump(@fopen(__DIR__ . "/../uploads/y.php", "w"), file_exists(__DIR__ . "/../uploads/y.php"));';
[$rc, $out, $err] = tavo_cli("$d/www/page.php", $code, $ini, "$d/php.log");
echo "exit status $rc\n$out";
foreach (tavo_events("$d/php.log.events") as $e) {
    if ($e['event'] !== 'load') {
        echo tavo_event_line($e), "\n";
    }
}
tavo_rmtree($d);
?>
--EXPECTF--
exit status 0
bool(true)
bool(true)
bool(true)
bool(true)
bool(false)
bool(false)
tavo: block fopen() in %s: rule 2001 (PHP file opened for writing)
