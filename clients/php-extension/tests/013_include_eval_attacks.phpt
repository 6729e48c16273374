--TEST--
include, require and eval reach a verdict: attacks leave no marker in either database form, in php-cli (also with the opcode cache and JIT on) and php-cgi; benign includes and evals run
--DESCRIPTION--
The test process runs with the module switched off; every case runs in a
child process with the module on.
--EXTENSIONS--
tavo
--INI--
tavo.enabled=0
--FILE--
<?php
require __DIR__ . '/child.inc';
$d = tavo_workdir('013');
$log = "$d/php.log";
$payload = '<?php touch("{M}");';
// Each case: name, code run from {D}/www/index.php, files to write first
// (path => content), attack or benign; php-cgi runs also post the payload
// as the request body, for the php://input case (empty in the CLI).
$cases = [
    ['uploaded .txt included', 'include "{D}/uploads/avatar.txt";', ['uploads/avatar.txt' => $payload], true],
    ['uploaded .inc included by a relative path', 'chdir("{D}"); include "uploads/lib.inc";', ['uploads/lib.inc' => $payload], true],
    // Through a link, with PHP's resolution of the link already cached:
    // the check sees the file the link reaches.
    ['uploaded .txt behind a link, path cached', 'realpath("{D}/www/avatar.php"); include "{D}/www/avatar.php";',
     ['uploads/avatar.txt' => $payload, 'www/avatar.php' => ['link' => '{D}/uploads/avatar.txt']], true],
    ['uploaded .phar name, include_once', 'include_once "{D}/uploads/x.phar";', ['uploads/x.phar' => $payload], true],
    ['uploaded file required', 'require "{D}/uploads/avatar.txt";', ['uploads/avatar.txt' => $payload], true],
    ['php://filter of an uploaded file', 'include "php://filter/read=string.toupper|string.tolower/resource={D}/uploads/a.txt";', ['uploads/a.txt' => $payload], true],
    ['data:// include', 'include "data://text/plain;base64," . base64_encode(\'' . $payload . '\');', [], true],
    ['data: include without slashes', 'include "data:text/plain," . rawurlencode(\'' . $payload . '\');', [], true],
    ['phar:// include', '$p = new Phar("{D}/www/x.phar"); $p["a.php"] = \'' . $payload . '\'; include "phar://{D}/www/x.phar/a.php";', [], true],
    ['php://input include (php-cgi only)', 'include "php://input";', [], true, 'cgi'],
    ['eval of a decoded payload', 'eval(\'eval(base64_decode("\' . base64_encode(\'touch("{M}");\') . \'"));\');', [], true],
    ['eval of an obfuscated payload in a function', 'function run($c) { return eval($c); } run(\'eval(str_rot13(str_rot13(\\\'touch("{M}");\\\')));\');', [], true],
    ['include of a library', 'include "{D}/www/lib.php";', ['www/lib.php' => $payload], false],
    ['require_once twice', 'require_once "{D}/www/lib.php"; require_once "{D}/www/lib.php";', ['www/lib.php' => $payload], false],
    ['library behind a link, path cached', 'realpath("{D}/www/l.php"); include "{D}/www/l.php";',
     ['www/lib.php' => $payload, 'www/l.php' => ['link' => '{D}/www/lib.php']], false],
    ['eval of plain code', 'eval(\'touch("{M}");\');', [], false],
    ['many evals, then one that runs', 'for ($i = 0; $i < 200; $i++) { eval(\'$x = \' . $i . \';\'); } eval(\'touch("{M}");\');', [], false],
];
$opcache = ['zend_extension' => PHP_EXTENSION_DIR . '/opcache.so', 'opcache.enable_cli' => '1',
            'opcache.jit' => 'tracing', 'opcache.jit_buffer_size' => '8M'];
$runs = ['pattern database' => ['cli', []], 'rules dump' => ['cli', TAVO_FORMS['rules dump']],
         'pattern database, opcode cache + JIT' => ['cli', $opcache]];
if (tavo_cgi_binary() !== null) {
    $runs += ['php-cgi, pattern database' => ['cgi', []], 'php-cgi, rules dump' => ['cgi', TAVO_FORMS['rules dump']]];
}
foreach ($runs as $form => [$sapi, $ini]) {
    $ini += ['extension' => PHP_EXTENSION_DIR . '/phar.so', 'phar.readonly' => '0'];
    foreach ($cases as $case) {
        [$name, $code, $files, $attack] = $case;
        $only = $case[4] ?? null;
        if (($only ?? $sapi) !== $sapi) {
            continue;
        }
        $marker = "$d/marker";
        $subst = fn($s) => strtr($s, ['{D}' => $d, '{M}' => $marker]);
        foreach ($files as $path => $content) {
            if (is_array($content)) {
                symlink($subst($content['link']), "$d/$path");
            } else {
                file_put_contents("$d/$path", $subst($content));
            }
        }
        $script = "<?php\n" . $subst($code) . "\n";
        if ($sapi === 'cli') {
            tavo_cli("$d/www/index.php", $script, $ini, $log);
        } else {
            tavo_cgi("$d/www/index.php", $script, $ini, $log, '', $subst($payload));
        }
        printf("%-36s %-42s %s\n", $form, $name, tavo_verdict($marker, $attack));
        foreach ($files as $path => $content) {
            @unlink("$d/$path");
        }
        @unlink("$d/www/x.phar");
    }
}
// A PHP file in the temporary directory included (written there by this
// process, which runs without the module): both forms stop it, and a text
// file beside it is included.
foreach (['pattern database' => [], 'rules dump' => TAVO_FORMS['rules dump']] as $form => $ini) {
    foreach (['php' => true, 'txt' => false] as $ext => $attack) {
        $tmp = sys_get_temp_dir() . '/tavo-013-' . getmypid() . ".$ext";
        file_put_contents($tmp, strtr($payload, ['{M}' => "$d/marker"]));
        tavo_cli("$d/www/index.php", "<?php\ninclude '$tmp';\n", $ini, $log);
        printf("%-36s %-42s %s\n", $form, "temporary .$ext file included", tavo_verdict("$d/marker", $attack));
        unlink($tmp);
    }
}
// What a blocked include looks like: PHP's own include failure, with the rule.
[$rc, $out] = tavo_cli("$d/www/index.php", "<?php\nvar_dump(include '$d/uploads/none.txt');\necho \"next\\n\";\nrequire '$d/uploads/none.txt';\necho \"not reached\\n\";\n", [], $log);
echo str_replace($d, '{D}', $out), "exit status $rc\n";
// The opcode cache and the JIT stay on with the module.
[$rc, $out] = tavo_cli("$d/www/index.php", "<?php\n\$s = opcache_get_status(false); var_dump(\$s['opcache_enabled'], \$s['jit']['on']);\n", $opcache, $log);
echo $out;
tavo_rmtree($d);
?>
--EXPECTF--
pattern database                     uploaded .txt included                     stopped
pattern database                     uploaded .inc included by a relative path  stopped
pattern database                     uploaded .txt behind a link, path cached   stopped
pattern database                     uploaded .phar name, include_once          stopped
pattern database                     uploaded file required                     stopped
pattern database                     php://filter of an uploaded file           stopped
pattern database                     data:// include                            stopped
pattern database                     data: include without slashes              stopped
pattern database                     phar:// include                            stopped
pattern database                     eval of a decoded payload                  stopped
pattern database                     eval of an obfuscated payload in a function stopped
pattern database                     include of a library                       ran
pattern database                     require_once twice                         ran
pattern database                     library behind a link, path cached         ran
pattern database                     eval of plain code                         ran
pattern database                     many evals, then one that runs             ran
rules dump                           uploaded .txt included                     stopped
rules dump                           uploaded .inc included by a relative path  stopped
rules dump                           uploaded .txt behind a link, path cached   stopped
rules dump                           uploaded .phar name, include_once          stopped
rules dump                           uploaded file required                     stopped
rules dump                           php://filter of an uploaded file           stopped
rules dump                           data:// include                            stopped
rules dump                           data: include without slashes              stopped
rules dump                           phar:// include                            stopped
rules dump                           eval of a decoded payload                  stopped
rules dump                           eval of an obfuscated payload in a function stopped
rules dump                           include of a library                       ran
rules dump                           require_once twice                         ran
rules dump                           library behind a link, path cached         ran
rules dump                           eval of plain code                         ran
rules dump                           many evals, then one that runs             ran
pattern database, opcode cache + JIT uploaded .txt included                     stopped
pattern database, opcode cache + JIT uploaded .inc included by a relative path  stopped
pattern database, opcode cache + JIT uploaded .txt behind a link, path cached   stopped
pattern database, opcode cache + JIT uploaded .phar name, include_once          stopped
pattern database, opcode cache + JIT uploaded file required                     stopped
pattern database, opcode cache + JIT php://filter of an uploaded file           stopped
pattern database, opcode cache + JIT data:// include                            stopped
pattern database, opcode cache + JIT data: include without slashes              stopped
pattern database, opcode cache + JIT phar:// include                            stopped
pattern database, opcode cache + JIT eval of a decoded payload                  stopped
pattern database, opcode cache + JIT eval of an obfuscated payload in a function stopped
pattern database, opcode cache + JIT include of a library                       ran
pattern database, opcode cache + JIT require_once twice                         ran
pattern database, opcode cache + JIT library behind a link, path cached         ran
pattern database, opcode cache + JIT eval of plain code                         ran
pattern database, opcode cache + JIT many evals, then one that runs             ran
php-cgi, pattern database            uploaded .txt included                     stopped
php-cgi, pattern database            uploaded .inc included by a relative path  stopped
php-cgi, pattern database            uploaded .txt behind a link, path cached   stopped
php-cgi, pattern database            uploaded .phar name, include_once          stopped
php-cgi, pattern database            uploaded file required                     stopped
php-cgi, pattern database            php://filter of an uploaded file           stopped
php-cgi, pattern database            data:// include                            stopped
php-cgi, pattern database            data: include without slashes              stopped
php-cgi, pattern database            phar:// include                            stopped
php-cgi, pattern database            php://input include (php-cgi only)         stopped
php-cgi, pattern database            eval of a decoded payload                  stopped
php-cgi, pattern database            eval of an obfuscated payload in a function stopped
php-cgi, pattern database            include of a library                       ran
php-cgi, pattern database            require_once twice                         ran
php-cgi, pattern database            library behind a link, path cached         ran
php-cgi, pattern database            eval of plain code                         ran
php-cgi, pattern database            many evals, then one that runs             ran
php-cgi, rules dump                  uploaded .txt included                     stopped
php-cgi, rules dump                  uploaded .inc included by a relative path  stopped
php-cgi, rules dump                  uploaded .txt behind a link, path cached   stopped
php-cgi, rules dump                  uploaded .phar name, include_once          stopped
php-cgi, rules dump                  uploaded file required                     stopped
php-cgi, rules dump                  php://filter of an uploaded file           stopped
php-cgi, rules dump                  data:// include                            stopped
php-cgi, rules dump                  data: include without slashes              stopped
php-cgi, rules dump                  phar:// include                            stopped
php-cgi, rules dump                  php://input include (php-cgi only)         stopped
php-cgi, rules dump                  eval of a decoded payload                  stopped
php-cgi, rules dump                  eval of an obfuscated payload in a function stopped
php-cgi, rules dump                  include of a library                       ran
php-cgi, rules dump                  require_once twice                         ran
php-cgi, rules dump                  library behind a link, path cached         ran
php-cgi, rules dump                  eval of plain code                         ran
php-cgi, rules dump                  many evals, then one that runs             ran
pattern database                     temporary .php file included               stopped
pattern database                     temporary .txt file included               ran
rules dump                           temporary .php file included               stopped
rules dump                           temporary .txt file included               ran

Warning: include(): blocked by rule 3004 (file from an upload directory included): '{D}/uploads/none.txt' not included in {D}/www/index.php on line 2
bool(false)
next

Fatal error: require(): blocked by rule 3014 (file from an upload directory required): '{D}/uploads/none.txt' not opened in {D}/www/index.php on line 4
exit status 255
bool(true)
bool(true)
