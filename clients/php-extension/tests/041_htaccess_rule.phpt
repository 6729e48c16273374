--TEST--
fopen and file_put_contents of a file named .htaccess, given absolute or relative, in any directory, are stopped, and of no other name: in the pattern database by its own rules (2002, 2013), in the rules dump by the example set's per-script rule for every script (7902)
--EXTENSIONS--
tavo
--INI--
tavo.enabled=0
--FILE--
<?php
require __DIR__ . '/log.inc';
require __DIR__ . '/child.inc';
$d = tavo_workdir('041');
mkdir("$d/www/sub");
mkdir("$d/www/.htaccess.d");
// [name as the script gives it (relative to www/), an attack]
$cases = [
    ['.htaccess', true],
    ['sub/.htaccess', true],
    ["$d/www/sub/.htaccess", true],
    ["$d/www//.htaccess", true],
    ["$d/www/sub/a.htaccess", false],
    ["$d/www/sub/.htaccess.bak", false],
    ["$d/www/sub/htaccess", false],
    ["$d/www/.htaccess.d/site.conf", false],
];
$calls = ['fopen' => "fclose(fopen('%s', 'w'));", 'file_put_contents' => "file_put_contents('%s', 'x');"];
foreach (TAVO_FORMS as $form => $ini) {
    echo "== $form\n";
    foreach ($cases as [$name, $attack]) {
        foreach ($calls as $function => $code) {
            @unlink("$d/php.log.events");
            tavo_cli("$d/www/case.php", "<?php chdir('$d/www'); " . sprintf($code, $name), $ini, "$d/php.log");
            $file = $name[0] === '/' ? $name : "$d/www/$name";
            $written = file_exists($file);
            @unlink($file);
            $rules = [];
            foreach (tavo_events("$d/php.log.events") as $e) {
                if (isset($e['rule'])) $rules[] = $e['rule'];
            }
            printf("%-30s %-18s %s%s\n", str_replace($d, '{D}', $name), $function,
                   $attack ? ($written ? 'ATTACK SUCCEEDED' : 'stopped') : ($written ? 'written' : 'NOT WRITTEN'),
                   $rules !== [] ? ' by ' . implode(' ', $rules) : '');
        }
    }
}
tavo_rmtree($d);
?>
--EXPECT--
== pattern database
.htaccess                      fopen              stopped by 2002
.htaccess                      file_put_contents  stopped by 2013
sub/.htaccess                  fopen              stopped by 2002
sub/.htaccess                  file_put_contents  stopped by 2013
{D}/www/sub/.htaccess          fopen              stopped by 2002
{D}/www/sub/.htaccess          file_put_contents  stopped by 2013
{D}/www//.htaccess             fopen              stopped by 2002
{D}/www//.htaccess             file_put_contents  stopped by 2013
{D}/www/sub/a.htaccess         fopen              written
{D}/www/sub/a.htaccess         file_put_contents  written
{D}/www/sub/.htaccess.bak      fopen              written
{D}/www/sub/.htaccess.bak      file_put_contents  written
{D}/www/sub/htaccess           fopen              written
{D}/www/sub/htaccess           file_put_contents  written
{D}/www/.htaccess.d/site.conf  fopen              written
{D}/www/.htaccess.d/site.conf  file_put_contents  written
== rules dump
.htaccess                      fopen              stopped by 7902
.htaccess                      file_put_contents  stopped by 7902
sub/.htaccess                  fopen              stopped by 7902
sub/.htaccess                  file_put_contents  stopped by 7902
{D}/www/sub/.htaccess          fopen              stopped by 7902
{D}/www/sub/.htaccess          file_put_contents  stopped by 7902
{D}/www//.htaccess             fopen              stopped by 7902
{D}/www//.htaccess             file_put_contents  stopped by 7902
{D}/www/sub/a.htaccess         fopen              written
{D}/www/sub/a.htaccess         file_put_contents  written
{D}/www/sub/.htaccess.bak      fopen              written
{D}/www/sub/.htaccess.bak      file_put_contents  written
{D}/www/sub/htaccess           fopen              written
{D}/www/sub/htaccess           file_put_contents  written
{D}/www/.htaccess.d/site.conf  fopen              written
{D}/www/.htaccess.d/site.conf  file_put_contents  written
