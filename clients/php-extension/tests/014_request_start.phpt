--TEST--
Request start: a blocked request ends before its script runs (403 in php-cgi and the built-in server, exit status 1 in the CLI); log-only keeps it running; the check sees this request's data, not the last call of the previous request
--DESCRIPTION--
The test process runs with the module switched off; every case runs in a
child process (php-cli, php-cgi or the built-in server) with the module on.
A web shell in an upload directory is named /var/www/site/uploads/shell.php
(tavo.script_override), the script both database forms' request-start
rules name.
--EXTENSIONS--
tavo
--INI--
tavo.enabled=0
--SKIPIF--
<?php
require __DIR__ . '/child.inc';
if (tavo_cgi_binary() === null) die('skip php-cgi is not installed');
?>
--FILE--
<?php
require __DIR__ . '/child.inc';
$d = tavo_workdir('014');
$log = "$d/php.log";
$marker = "$d/marker";
$code = "<?php\ntouch('$marker');\necho \"script ran\\n\";\n";
$shell = ['tavo.script_override' => '/var/www/site/uploads/shell.php'];
// Each case: name, SAPI, script, extra settings, query string, attack
// (true: the script must not run) per database form.
$cases = [
    ['web shell in an upload directory', 'cli', 'uploads/shell.php', $shell, '', [true, true]],
    ['web shell, request-start log-only', 'cli', 'uploads/shell.php', $shell + ['tavo.request_start_log_only' => '1'], '', [false, false]],
    ['web shell, log-only', 'cli', 'uploads/shell.php', $shell + ['tavo.log_only' => '1'], '', [false, false]],
    ['web shell in an upload directory', 'cgi', 'uploads/shell.php', $shell, '', [true, true]],
    ['web shell parameters in the query', 'cgi', 'www/index.php', [], 'a=FilesMan', [true, false]],
    ['an ordinary page', 'cgi', 'www/index.php', [], 'page=2', [false, false]],
    ['an ordinary page', 'cli', 'www/index.php', [], '', [false, false]],
];
$i = 0;
foreach (TAVO_FORMS as $form => $ini) {
    foreach ($cases as [$name, $sapi, $script, $extra, $query, $attack]) {
        if ($sapi === 'cli') {
            [$rc, $out, $err] = tavo_cli("$d/$script", $code, $extra + $ini, $log);
            $how = "exit status $rc";
        } else {
            [$status, $out, $err] = tavo_cgi("$d/$script", $code, $extra + $ini, $log, $query);
            $how = "HTTP $status, " . trim($out);
        }
        printf("%-17s %-4s %-35s %-12s %s\n", $form, $sapi, $name, tavo_verdict($marker, $attack[$i]), $how);
    }
    $i++;
}
echo "CLI message: ", trim(tavo_cli("$d/uploads/shell.php", $code, $shell, $log)[2]), "\n";

// One built-in server, two requests: the first makes a hooked call with a
// web shell's marker word, the second is innocent and must not inherit it.
file_put_contents("$d/www/a.php", "<?php @file_put_contents('$d/www/notes.txt', 'FilesMan');\necho \"a\\n\";\n");
file_put_contents("$d/www/b.php", $code);
$probe = stream_socket_server('tcp://127.0.0.1:0');
$port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
fclose($probe);
$server = proc_open(array_merge([PHP_BINARY], tavo_child_args([], $log), ['-S', "127.0.0.1:$port", '-t', "$d/www"]),
                    [0 => ['pipe', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
$ctx = stream_context_create(['http' => ['ignore_errors' => true, 'timeout' => 5]]);
for ($try = 0; $try < 100 && @fsockopen('127.0.0.1', $port) === false; $try++) {
    usleep(50000);
}
foreach (['a.php', 'b.php'] as $page) {
    $body = @file_get_contents("http://127.0.0.1:$port/$page", false, $ctx);
    echo "built-in server $page: ", $http_response_header[0] ?? 'no answer', ', ', trim((string)$body), "\n";
}
echo "second request's script: ", tavo_verdict($marker, false), "\n";
proc_terminate($server);
proc_close($server);
tavo_rmtree($d);
?>
--EXPECTF--
pattern database  cli  web shell in an upload directory    stopped      exit status 1
pattern database  cli  web shell, request-start log-only   ran          exit status 0
pattern database  cli  web shell, log-only                 ran          exit status 0
pattern database  cgi  web shell in an upload directory    stopped      HTTP 403, Forbidden
pattern database  cgi  web shell parameters in the query   stopped      HTTP 403, Forbidden
pattern database  cgi  an ordinary page                    ran          HTTP 200, script ran
pattern database  cli  an ordinary page                    ran          exit status 0
rules dump        cli  web shell in an upload directory    stopped      exit status 1
rules dump        cli  web shell, request-start log-only   ran          exit status 0
rules dump        cli  web shell, log-only                 ran          exit status 0
rules dump        cgi  web shell in an upload directory    stopped      HTTP 403, Forbidden
rules dump        cgi  web shell parameters in the query   ran          HTTP 200, script ran
rules dump        cgi  an ordinary page                    ran          HTTP 200, script ran
rules dump        cli  an ordinary page                    ran          exit status 0
CLI message: tavo: the request blocked by rule 6001 (request to a script in an upload directory); the script ends
built-in server a.php: HTTP/1.1 200 OK, a
built-in server b.php: HTTP/1.1 200 OK, script ran
second request's script: ran
