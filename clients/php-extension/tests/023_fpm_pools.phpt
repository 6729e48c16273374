--TEST--
php-fpm: each pool's php_admin_value[tavo.*] is in force in its own workers (one pool blocks with its own database form, one only logs, one has the module off); workers that dropped privileges write the event log the root-run master opened; a policy file written while serving is read by the next request and its entry wins over the pool's value
--DESCRIPTION--
Starts php-fpm (its master as root, the workers as nobody) with two pools
on unix sockets and the module, and sends each pool FastCGI requests with
cgi-fcgi: a reverse shell to the loopback address that would also create
a marker (a rule of both database forms) and a benign page. One pool
names a missing pattern database: its workers load the rules dump. The event log lies in a directory only root may write.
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
$d = tavo_workdir('023');
chmod($d, 0711);
mkdir("$d/site", 0755);
mkdir("$d/out", 0777);
chmod("$d/out", 0777);
mkdir("$d/log", 0700);
$marker = "$d/out/marker";
file_put_contents("$d/site/attack.php",
    "<?php var_dump(ini_get('tavo.log_only')); exec('bash -c \"exec 3<>/dev/tcp/127.0.0.1/9\"; touch $marker');");
file_put_contents("$d/site/page.php", "<?php echo 'page of ', basename(__FILE__), \"\\n\";");
// A script that looks for the worker's descriptor of the event log and
// tries to write a forged line through it.
file_put_contents("$d/site/forge.php", <<<'PHP'
<?php
$found = 0;
$written = 0;
foreach (scandir('/proc/self/fd') as $fd) {
    if (str_ends_with((string)@readlink("/proc/self/fd/$fd"), '/log/events')) {
        $found++;
        foreach (["/proc/self/fd/$fd", "php://fd/$fd"] as $path) {
            $fh = @fopen($path, 'a');
            if ($fh !== false && @fwrite($fh, "FORGED\n") > 0) {
                $written++;
            }
        }
    }
}
echo "descriptor found: ", $found > 0 ? 'yes' : 'no', ", forged writes: $written\n";
PHP);
chmod("$d/site/forge.php", 0644);
chmod("$d/site/attack.php", 0644);
chmod("$d/site/page.php", 0644);

$pools = ['strict' => '0', 'watch' => '1', 'off' => '0'];
$conf = "[global]\npid = $d/fpm.pid\nerror_log = $d/fpm.log\ndaemonize = no\n";
foreach ($pools as $pool => $log_only) {
    $conf .= "[$pool]\nuser = nobody\ngroup = nogroup\nlisten = $d/$pool.sock\npm = static\npm.max_children = 2\n"
           . "php_admin_value[tavo.log_only] = $log_only\n" . ($pool === 'off' ? "php_admin_value[tavo.enabled] = 0\n" : '')
           . ($pool === 'strict' ? "php_admin_value[tavo.pattern_db] = /nonexistent/.rules.v2\n" : '');
}
file_put_contents("$d/fpm.conf", $conf);
$events = "$d/log/events";
$cmd = ['/usr/sbin/php-fpm8.2', '-n', '-F', '-y', "$d/fpm.conf", '-d', 'extension=' . tavo_module(),
        '-d', "tavo.event_log=$events", '-d', "error_log=$d/php.log", '-d', "tavo.policy=$d/policy",
        '-d', 'tavo.reload_interval=0'];
$fpm = proc_open($cmd, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$d/fpm.out", 'w'], 2 => ['file', "$d/fpm.out", 'a']], $pipes);
for ($i = 0; $i < 100 && !(file_exists("$d/strict.sock") && file_exists("$d/watch.sock") && file_exists("$d/off.sock")); $i++) {
    usleep(50000);
}

/** One FastCGI GET of $script through $pool's socket; the body. */
function fcgi(string $d, string $pool, string $script): string
{
    [$rc, $out] = tavo_run(['/usr/bin/cgi-fcgi', '-bind', '-connect', "$d/$pool.sock"], [
        'SCRIPT_FILENAME' => "$d/site/$script", 'SCRIPT_NAME' => "/$script", 'REQUEST_URI' => "/$script?x=1",
        'QUERY_STRING' => 'x=1', 'REQUEST_METHOD' => 'GET', 'SERVER_NAME' => "$pool.example",
        'SERVER_PROTOCOL' => 'HTTP/1.1', 'GATEWAY_INTERFACE' => 'CGI/1.1',
    ]);
    $body = explode("\r\n\r\n", $out, 2)[1] ?? "NO ANSWER: $out";
    return trim(preg_replace('/ in \S+ on line \d+/', '', strip_tags($body)));
}

foreach ($pools as $pool => $log_only) {
    echo "== pool $pool\n", fcgi($d, $pool, 'attack.php'), "\n";
    echo 'attack: ', tavo_verdict($marker, $pool === 'strict'), "\n";
    if ($pool === 'off') {
        echo fcgi($d, $pool, 'attack.php'), "\n", 'attack again: ', tavo_verdict($marker, false), "\n";
    }
    echo fcgi($d, $pool, 'page.php'), "\n";
}
echo "== pool strict, a script writing to the event log\n", fcgi($d, 'strict', 'forge.php'), "\n";
// The policy file appears: the log-only pool's site now blocks.
file_put_contents("$d/policy", "server watch.example log_only=0\n");
echo "== pool watch, policy: server watch.example log_only=0\n", fcgi($d, 'watch', 'attack.php'), "\n";
echo 'attack: ', tavo_verdict($marker, true), "\n";
proc_terminate($fpm, SIGTERM);
proc_close($fpm);

echo "== events (", decoct(fileperms($events) & 0777), ")\n";
// Each worker loads the pool's database at its first request: the same
// database event of a second worker is shown once.
$lines = [];
foreach (tavo_events($events) as $e) {
    if ($e['event'] === 'load') {
        $lines[] = sprintf("load in %s by uid %d, pool '%s'", $e['sapi'], $e['uid'], $e['pool']);
    } elseif (str_starts_with($e['event'], 'policy')) {
        $lines[] = sprintf("%s, pool '%s'%s", $e['event'], $e['pool'], isset($e['message']) ? ": {$e['message']}" : '');
    } elseif (!isset($e['rule'])) {
        $lines[] = sprintf("%s %s, pool %s", $e['event'], $e['database'] ?? '-', $e['pool']);
    } else {
        $lines[] = sprintf("%s rule %d, pool %s, mode %s, uid %s, %s %s %s", $e['event'], $e['rule'], $e['pool'],
                           $e['mode'], $e['uid'] === 0 ? 'root' : 'not root', $e['server'], $e['method'], $e['uri']);
    }
}
echo implode("\n", array_unique($lines)), "\n";
echo count(tavo_error_log_lines("$d/php.log")), " module lines in PHP's error log\n";
tavo_rmtree($d);
?>
--EXPECT--
== pool strict
string(1) "0"

Warning:  exec(): blocked by rule 1102 (reverse shell)
attack: stopped
page of page.php
== pool watch
string(1) "1"
attack: ran
page of page.php
== pool off
string(1) "0"
attack: ran
string(1) "0"
attack again: ran
page of page.php
== pool strict, a script writing to the event log
descriptor found: yes, forged writes: 0
== pool watch, policy: server watch.example log_only=0
string(1) "1"

Warning:  exec(): blocked by rule 1002 (reverse shell via exec)
attack: stopped
== events (640)
load in fpm-fcgi by uid 0, pool ''
policy_failed, pool '': the policy file cannot be read: the pool's settings apply
reload rules dump, pool strict
form_change rules dump, pool strict
block rule 1102, pool strict, mode block, uid not root, strict.example GET /attack.php?x=1
log_only rule 1002, pool watch, mode log_only, uid not root, watch.example GET /attack.php?x=1
policy, pool 'watch': 1 entries, 0 lines left out
block rule 1002, pool watch, mode block, uid not root, watch.example GET /attack.php?x=1
0 module lines in PHP's error log
