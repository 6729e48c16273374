--TEST--
Apache + mod_php: each virtual host's php_admin_value tavo.* is in force for its own requests, also when one worker serves the hosts by turns (Apache sets a host's values at every request and puts the server's back after it)
--DESCRIPTION--
Starts Apache (prefork, one worker, so every request goes to the same
process) with mod_php and the module, and three name-based virtual hosts
on one loopback port: strict.test without tavo settings (blocks),
watch.test with php_admin_value tavo.log_only 1 (only logs) and
same.test with php_admin_value tavo.log_only 0 (the server's own value:
blocks). The hosts are asked by turns for a page that runs a reverse shell
to the loopback address that would also create a marker, judged by the
marker; each answer names the worker's process, so the test shows that
one process served them all.
--EXTENSIONS--
tavo
--INI--
tavo.enabled=0
--SKIPIF--
<?php
if (!is_executable('/usr/sbin/apache2')) die('skip apache2 is not installed');
if (!is_file('/usr/lib/apache2/modules/libphp8.2.so')) die('skip libapache2-mod-php8.2 is not installed');
if (trim((string)shell_exec('id -u')) !== '0') die('skip Apache is started as root (its worker runs as nobody)');
?>
--FILE--
<?php
require __DIR__ . '/log.inc';
require __DIR__ . '/child.inc';
$d = tavo_workdir('040');
chmod($d, 0711);
mkdir("$d/site", 0755);
mkdir("$d/out", 0777);
chmod("$d/out", 0777);
mkdir("$d/run", 0755);
$marker = "$d/out/marker";
file_put_contents("$d/site/attack.php",
    "<?php echo 'worker ', getmypid(), ' log_only=', ini_get('tavo.log_only'), \"\\n\";"
    . " exec('bash -c \"exec 3<>/dev/tcp/127.0.0.1/9\"; touch $marker');");
chmod("$d/site/attack.php", 0644);
file_put_contents("$d/php.ini", "extension=" . tavo_module() . "\ntavo.event_log=$d/events\n"
    . "error_log=$d/php.log\nlog_errors=1\ndisplay_errors=1\n");

// A free loopback port: one the kernel hands out, closed again.
$probe = stream_socket_server('tcp://127.0.0.1:0');
$port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
fclose($probe);

$modules = '/usr/lib/apache2/modules';
$hosts = ['strict' => '', 'watch' => 'php_admin_value tavo.log_only 1', 'same' => 'php_admin_value tavo.log_only 0'];
$conf = "ServerRoot $d\nServerName strict.test\nListen 127.0.0.1:$port\nPidFile $d/run/apache.pid\n"
      . "DefaultRuntimeDir $d/run\nMutex file:$d/run default\nErrorLog $d/apache.log\n"
      . "LoadModule mpm_prefork_module $modules/mod_mpm_prefork.so\n"
      . "LoadModule authz_core_module $modules/mod_authz_core.so\n"
      . "LoadModule php_module $modules/libphp8.2.so\n"
      . "User nobody\nGroup nogroup\nStartServers 1\nMinSpareServers 1\nMaxSpareServers 1\nServerLimit 1\n"
      . "MaxRequestWorkers 1\nMaxConnectionsPerChild 0\nKeepAlive Off\nPHPIniDir $d\n"
      . "<Directory $d/site>\n  Require all granted\n</Directory>\n"
      . "<FilesMatch \"\\.php\$\">\n  SetHandler application/x-httpd-php\n</FilesMatch>\n";
foreach ($hosts as $host => $setting) {
    $conf .= "<VirtualHost *>\n  ServerName $host.test\n  DocumentRoot $d/site\n  $setting\n</VirtualHost>\n";
}
file_put_contents("$d/apache.conf", $conf);
// In its own session: at its end Apache signals its whole process group.
$apache = proc_open(['setsid', '/usr/sbin/apache2', '-f', "$d/apache.conf", '-DFOREGROUND'],
                    [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$d/apache.out", 'w'], 2 => ['file', "$d/apache.out", 'a']],
                    $pipes, null, ['PHP_INI_SCAN_DIR' => '', 'PATH' => getenv('PATH') ?: '/usr/bin:/bin']);

/** One GET of attack.php from $host; the body without the file names of
 * PHP's messages. */
function get(int $port, string $host): string
{
    $context = stream_context_create(['http' => ['header' => "Host: $host.test\r\n", 'ignore_errors' => true]]);
    $body = @file_get_contents("http://127.0.0.1:$port/attack.php", false, $context);
    return $body === false ? 'NO ANSWER' : trim(preg_replace('/ in \S+ on line \d+/', '', strip_tags($body)));
}

for ($i = 0; $i < 100 && @fsockopen('127.0.0.1', $port) === false; $i++) {
    usleep(50000);
}
$workers = [];
foreach (['strict', 'watch', 'strict', 'same', 'watch', 'watch', 'same', 'strict'] as $host) {
    $body = get($port, $host);
    if (preg_match('/^worker (\d+) /', $body, $m)) {
        $workers[$m[1]] = true;
        $body = preg_replace('/^worker \d+ /', '', $body);
    }
    echo "== $host.test\n$body\nattack: ", tavo_verdict($marker, $host !== 'watch'), "\n";
}
echo count($workers) === 1 ? "one worker served every request\n" : count($workers) . " workers served the requests\n";
proc_terminate($apache, SIGTERM);
proc_close($apache);

$lines = [];
foreach (tavo_events("$d/events") as $e) {
    if (isset($e['rule'])) {
        $lines[] = sprintf('%s rule %d, %s, mode %s', $e['event'], $e['rule'], $e['server'], $e['mode']);
    }
}
echo implode("\n", $lines), "\n";
tavo_rmtree($d);
?>
--EXPECT--
== strict.test
log_only=0

Warning:  exec(): blocked by rule 1002 (reverse shell via exec)
attack: stopped
== watch.test
log_only=1
attack: ran
== strict.test
log_only=0

Warning:  exec(): blocked by rule 1002 (reverse shell via exec)
attack: stopped
== same.test
log_only=0

Warning:  exec(): blocked by rule 1002 (reverse shell via exec)
attack: stopped
== watch.test
log_only=1
attack: ran
== watch.test
log_only=1
attack: ran
== same.test
log_only=0

Warning:  exec(): blocked by rule 1002 (reverse shell via exec)
attack: stopped
== strict.test
log_only=0

Warning:  exec(): blocked by rule 1002 (reverse shell via exec)
attack: stopped
one worker served every request
block rule 1002, strict.test, mode block
log_only rule 1002, watch.test, mode log_only
block rule 1002, strict.test, mode block
block rule 1002, same.test, mode block
log_only rule 1002, watch.test, mode log_only
log_only rule 1002, watch.test, mode log_only
block rule 1002, same.test, mode block
block rule 1002, strict.test, mode block
