<?php
// The benign page: a few hooked calls of an ordinary site (an include, a
// log append, a cache file written, a command, an eval), all harmless.
require __DIR__ . '/lib/site.php';
$log = fopen(__DIR__ . '/data/visits.log', 'a');
fwrite($log, date('c') . "\n");
fclose($log);
$cache_file = __DIR__ . '/data/cache-' . getmypid() . '.txt';
file_put_contents($cache_file, site_title());
$cache = file_get_contents($cache_file);
$day = exec('date +%u');
$sum = eval('return 6 * 7;');
echo "page ok: $cache, day $day, sum $sum, pid ", getmypid(), "\n";
