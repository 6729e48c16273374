<?php
// The benchmark's page: a few file operations of an ordinary page (an
// include, a log append, a small cache file written and read, a check
// that a file exists), no command.
require_once __DIR__ . '/lib/site.php';
$log = fopen(__DIR__ . '/data/files.log', 'a');
fwrite($log, "visit\n");
fclose($log);
$cache_file = __DIR__ . '/data/files-' . getmypid() . '.txt';
file_put_contents($cache_file, site_title());
$cache = file_get_contents($cache_file);
$fresh = is_file($cache_file) ? 'fresh' : 'missing';
echo "files ok: $cache, $fresh\n";
