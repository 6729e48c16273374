--TEST--
php-fpm: a damaged pattern database renamed over the loaded one while serving: every worker keeps blocking with the loaded database, each says so once (not at every request), and a good file renamed in later is loaded by every worker
--DESCRIPTION--
Starts php-fpm (its master as root, two workers as nobody) with the module
and a pattern database of its own, and sends FastCGI requests with
cgi-fcgi: a command that would create a marker and that the pattern
database blocks (the rules dump beside it does not).
--EXTENSIONS--
tavo
--INI--
tavo.enabled=0
--SKIPIF--
<?php
if (!is_executable('/usr/sbin/php-fpm8.2')) die('skip php8.2-fpm is not installed');
if (!is_executable('/usr/bin/cgi-fcgi')) die('skip cgi-fcgi (libfcgi-bin) is not installed');
if (trim((string)shell_exec('id -u')) !== '0') die('skip php-fpm workers drop privileges only when started as root');
?>
--FILE--
<?php
require __DIR__ . '/log.inc';
require __DIR__ . '/child.inc';
$d = tavo_workdir('026');
chmod($d, 0711);
mkdir("$d/site", 0755);
mkdir("$d/out", 0777);
chmod("$d/out", 0777);
$marker = "$d/out/marker";
file_put_contents("$d/site/attack.php",
    "<?php @exec('ls; touch $marker; bash -i >& /dev/tcp/127.0.0.1/9 0>&1'); usleep(200000); echo getmypid(), \"\\n\";");
chmod("$d/site/attack.php", 0644);
$good = file_get_contents('/usr/share/tavo-php-opts/.rules.v2');
$pd = "$d/rules.v2";
/** Puts $bytes at $path the proper way: a new file renamed over the old. */
function replace(string $path, string $bytes): void
{
    file_put_contents("$path.new", $bytes);
    chmod("$path.new", 0644);
    rename("$path.new", $path);
}
replace($pd, $good);

file_put_contents("$d/fpm.conf", "[global]\npid = $d/fpm.pid\nerror_log = $d/fpm.log\ndaemonize = no\n"
    . "[site]\nuser = nobody\ngroup = nogroup\nlisten = $d/site.sock\npm = static\npm.max_children = 2\n");
$events = "$d/events";
$cmd = ['/usr/sbin/php-fpm8.2', '-n', '-F', '-y', "$d/fpm.conf", '-d', 'extension=' . tavo_module(),
        '-d', "tavo.event_log=$events", '-d', "error_log=$d/php.log", '-d', "tavo.pattern_db=$pd",
        '-d', 'tavo.reload_interval=0'];
$fpm = proc_open($cmd, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$d/fpm.out", 'w'], 2 => ['file', "$d/fpm.out", 'a']], $pipes);
for ($i = 0; $i < 100 && !file_exists("$d/site.sock"); $i++) {
    usleep(50000);
}

/** $n FastCGI requests of attack.php, two at a time (each request takes
 * 0.2 s, so both workers serve);
 * the attacks that ran and the workers that answered. */
function attacks(string $d, string $marker, int $n): string
{
    $ran = 0;
    $pids = [];
    $env = ['SCRIPT_FILENAME' => "$d/site/attack.php", 'SCRIPT_NAME' => '/attack.php', 'REQUEST_URI' => '/attack.php',
            'REQUEST_METHOD' => 'GET', 'SERVER_NAME' => 'site.example', 'SERVER_PROTOCOL' => 'HTTP/1.1',
            'GATEWAY_INTERFACE' => 'CGI/1.1', 'PATH' => '/usr/bin:/bin'];
    for ($i = 0; $i < $n; $i += 2) {
        @unlink($marker);
        $procs = [];
        foreach ([0, 1] as $k) {
            $procs[$k] = proc_open(['/usr/bin/cgi-fcgi', '-bind', '-connect', "$d/site.sock"], [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w']],
                                   $p[$k], null, $env);
        }
        foreach ($procs as $k => $proc) {
            $out = stream_get_contents($p[$k][1]);
            proc_close($proc);
            $pids[trim(explode("\r\n\r\n", $out, 2)[1] ?? 'none')] = true;
        }
        $ran += file_exists($marker) ? 1 : 0;
    }
    return sprintf("%d requests, attack ran %d times, %d workers answered", $n, $ran, count($pids));
}

echo "loaded:  ", attacks($d, $marker, 6), "\n";
replace($pd, "\x01" . substr($good, 1));
echo "damaged: ", attacks($d, $marker, 10), "\n";
replace($pd, $good);
echo "good:    ", attacks($d, $marker, 6), "\n";
proc_terminate($fpm, SIGTERM);
proc_close($fpm);

$count = [];
foreach (tavo_events($events) as $e) {
    if (!isset($e['rule'])) {
        $key = $e['event'] . ($e['event'] === 'load' ? '' : ', ' . ($e['uid'] === 0 ? 'root' : 'worker'));
        $count[$key][$e['pid']] = ($count[$key][$e['pid']] ?? 0) + 1;
    }
}
foreach ($count as $event => $per_pid) {
    printf("%s: %d processes, %s\n", $event, count($per_pid),
           max($per_pid) === 1 ? 'once each' : 'more than once in one process');
}
foreach (tavo_events($events) as $e) {
    if ($e['event'] === 'reload_refused') {
        echo $e['message'], "\n";
        break;
    }
}
echo count(tavo_error_log_lines("$d/php.log")), " module lines in PHP's error log\n";
tavo_rmtree($d);
?>
--EXPECT--
loaded:  6 requests, attack ran 0 times, 2 workers answered
damaged: 10 requests, attack ran 0 times, 2 workers answered
good:    6 requests, attack ran 0 times, 2 workers answered
load: 1 processes, once each
reload_refused, worker: 2 processes, once each
reload, worker: 2 processes, once each
the pattern database file does not load (the rules dump would replace it): the loaded pattern database stays until the files change again
0 module lines in PHP's error log
