--TEST--
Each hooked call is checked as the script it runs in: calls from an upload directory and from the site alternate through many evals (whose names come and go) and each keeps its own script's rules; an archive's script is named by the archive, a data: script by its includer
--DESCRIPTION--
The test process runs with the module switched off; the cases run in child
processes with the module on (request-start verdicts log-only, so that the
script in the upload directory runs).
--EXTENSIONS--
tavo
--INI--
tavo.enabled=0
--FILE--
<?php
require __DIR__ . '/child.inc';
$d = tavo_workdir('017');
$log = "$d/php.log";
$ini = ['tavo.request_start_log_only' => '1', 'tavo.test_functions' => '1'];
// The site's library and the tool in the upload directory run the same
// rounds: an eval, a command, an eval that writes. The two files' names
// have the same length and the evals the same line, so an eval's name can
// take the storage of the other file's last eval name.
$round = fn($who) => <<<PHP
<?php
function {$who}_round(string \$dir, int \$i): void {
    eval('\$x = ' . \$i . ';');
    exec("true; touch \$dir/$who-\$i");
    eval('touch("' . \$dir . '/$who-eval-' . \$i . '");');
}

PHP;
file_put_contents("$d/www/abcde.php", $round('site'));
$main = $round('upload') . "require '$d/www/abcde.php';\n"
      . "for (\$i = 0; \$i < 100; \$i++) { site_round('$d/out', \$i); upload_round('$d/out', \$i); }\n";
foreach (TAVO_FORMS as $form => $form_ini) {
    @mkdir("$d/out");
    tavo_cli("$d/uploads/a.php", $main, $ini + $form_ini, $log);
    $count = fn($prefix) => count(glob("$d/out/$prefix-[0-9]*"));
    printf("%-17s site commands %3d, site evals %3d, upload commands %3d, upload evals %3d\n", $form,
           $count('site'), $count('site-eval'), $count('upload'), $count('upload-eval'));
    tavo_rmtree("$d/out");
}

// The same in log-only mode, where every eval runs: a hooked call inside
// each eval must be checked as that eval's own code.
$named = fn($who, $record) => <<<PHP
<?php
function {$who}_names(): void {
    eval('putenv("A=1");$record');
}

PHP;
file_put_contents("$d/www/abcde.php", $named('site', ''));
$main = $named('upload', ' $GLOBALS["seen"][] = tavo_status()["script"];') . "require '$d/www/abcde.php';\n"
      . "\$seen = array_fill(0, 200, ''); \$seen = [];\n"
      . "for (\$i = 0; \$i < 200; \$i++) { site_names(); upload_names(); }\n"
      . "\$wrong = count(array_filter(\$seen, fn(\$s) => !str_starts_with(\$s, '$d/uploads/a.php')));\n"
      . "echo count(\$seen), ' calls from evals in the upload directory, ', \$wrong, \" named after another script\\n\";\n";
echo tavo_cli("$d/uploads/a.php", $main, $ini + ['tavo.log_only' => '1'], $log)[1];

// A script inside an archive is named by the archive's path.
// (Log-only: the example rules block every include through phar://.)
$phar_ini = ['extension' => PHP_EXTENSION_DIR . '/phar.so', 'phar.readonly' => '0', 'tavo.test_functions' => '1',
             'tavo.log_only' => '1'];
tavo_cli("$d/www/make.php", "<?php\n\$p = new Phar('$d/www/app.phar');\n\$p['run.php'] = '<?php putenv(\"A=1\"); echo tavo_status()[\"script\"], \"\\n\";';\n", $phar_ini, $log);
[$rc, $out] = tavo_cli("$d/www/index.php", "<?php\nrequire 'phar://$d/www/app.phar/run.php';\n", $phar_ini, $log);
echo "script in an archive: ", str_replace($d, '{D}', trim($out)), "\n";
// A data: script is named by the file that included it.
$data = 'data:text/plain,' . rawurlencode('<?php putenv("A=1"); echo tavo_status()["script"], "\n";');
[$rc, $out] = tavo_cli("$d/www/index.php", "<?php\ninclude '$data';\n", $phar_ini, $log);
echo "data: script: ", str_replace($d, '{D}', trim($out)), "\n";
tavo_rmtree($d);
?>
--EXPECT--
pattern database  site commands 100, site evals 100, upload commands   0, upload evals   0
rules dump        site commands 100, site evals 100, upload commands   0, upload evals   0
200 calls from evals in the upload directory, 0 named after another script
script in an archive: {D}/www/app.phar
data: script: {D}/www/index.php
