--TEST--
Many refused reloads in one process (a damaged pattern database renamed over the loaded one) leave the private memory flat and the loaded database in force
--EXTENSIONS--
tavo
--INI--
tavo.pattern_db={TMP}/tavo-025.rules.v2
tavo.test_functions=1
error_log={TMP}/tavo-025.log
tavo.event_log={TMP}/tavo-025.events
--FILE--
<?php
require __DIR__ . '/memory.inc';
$pd = ini_get('tavo.pattern_db');
$good = file_get_contents('/usr/share/tavo-php-opts/.rules.v2');
// Written with fwrite, which the example rules do not hook: a database holds
// the rules' own patterns, and the example web-shell rule finds them in the
// data file_put_contents would write.
$write = function (string $path, string $bytes): void {
    $f = fopen($path, 'wb');
    fwrite($f, $bytes);
    fclose($f);
};
$write("$pd.new", $good);
rename("$pd.new", $pd);
var_dump(tavo_reload());
$write("$pd.new", "\x01" . substr($good, 1));
rename("$pd.new", $pd);
$fds = count(scandir('/proc/self/fd'));
[$before, $after] = tavo_reload_rss(200, 500);
// Every trial's pipe is closed and its child reaped.
printf("descriptors %s, children left: %d\n", count(scandir('/proc/self/fd')) === $fds ? 'as before' : 'MORE',
       count(array_filter(explode(' ', trim(file_get_contents('/proc/self/task/' . getmypid() . '/children'))))));
$s = tavo_status();
echo $s['database'], ', ', $s['loads'], ' loads, ', $s['failures'], " failures\n";
$refused = 0;
foreach (file(ini_get('tavo.event_log')) as $line) {
    $refused += str_contains($line, '"event":"reload_refused"') ? 1 : 0;
}
echo "$refused refused\n";
$marker = __DIR__ . '/tavo-025.marker';
@exec("bash -c \"touch $marker; exec 3<>/dev/tcp/127.0.0.1/9\"");
echo file_exists($marker) ? "attack RAN\n" : "attack stopped\n";
// A leak of 128 bytes per refused reload would show as 62 kB.
printf("private memory growth %s\n", $after - $before < 62 ? 'below 62 kB' : ($after - $before) . ' kB');
?>
--CLEAN--
<?php
foreach (['.rules.v2', '.rules.v2.new', '.log', '.events', '.marker'] as $f) {
    @unlink(sys_get_temp_dir() . "/tavo-025$f");
}
@unlink(__DIR__ . '/tavo-025.marker');
?>
--EXPECT--
bool(true)
descriptors as before, children left: 0
pattern database, 2 loads, 700 failures
700 refused
attack stopped
private memory growth below 62 kB
