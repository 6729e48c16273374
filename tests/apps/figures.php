<?php
/* figures.php LOG_DIR REQUESTS_LOG MAIL_DIR APP...: the workload's figures
 * per application, and every rule match in full.
 *
 * LOG_DIR holds the module's event logs: events-fpm.log (one php-fpm pool
 * per application, named after it) and events-cli-APP.log (the command-line
 * steps of APP). For each application: the requests the driver made and how
 * many of them failed (REQUESTS_LOG, one line "APP STATUS VERDICT PATH"),
 * the request starts and hooked calls the module checked (the sum of the
 * processes' stats events), the matches (log_only and block events) and
 * the messages the mail sink stored. Exit status 1 when an application has a
 * match, a process ended without its stats event or a log line is not one
 * JSON object. */
[, $logDir, $requestsLog, $mailDir] = $argv;
$apps = array_slice($argv, 4);
$figures = [];
foreach ($apps as $app) {
    $figures[$app] = ['requests' => 0, 'failed' => 0, 'starts' => 0, 'checks' => 0, 'processes' => 0,
                      'matches' => [], 'mails' => 0];
}
foreach (file($requestsLog, FILE_IGNORE_NEW_LINES) ?: [] as $line) {
    [$app, , $verdict] = explode(' ', $line, 4);
    if (isset($figures[$app])) {
        $figures[$app]['requests']++;
        if ($verdict !== 'ok') {
            $figures[$app]['failed']++;
        }
    }
}
$bad = 0;
$files = ['fpm' => "$logDir/events-fpm.log"];
foreach ($apps as $app) {
    $files[$app] = "$logDir/events-cli-$app.log";
}
foreach ($files as $source => $file) {
    foreach (@file($file, FILE_IGNORE_NEW_LINES) ?: [] as $line) {
        $e = json_decode($line, true);
        if (!is_array($e) || !isset($e['event'])) {
            echo "NOT AN EVENT in $file: $line\n";
            $bad++;
            continue;
        }
        $app = $source === 'fpm' ? $e['pool'] : $source;
        if (!isset($figures[$app])) {
            continue;  // the master's own events
        }
        if ($e['event'] === 'stats') {
            $figures[$app]['starts'] += $e['requests'];
            $figures[$app]['checks'] += $e['checks'];
            $figures[$app]['processes']++;
        } elseif (in_array($e['event'], ['log_only', 'block', 'rce_log'], true)) {
            $figures[$app]['matches'][] = $e;
        }
    }
}
foreach ($apps as $app) {
    $figures[$app]['mails'] = count(glob("$mailDir/$app/*.eml") ?: []);
}

printf("%-11s %9s %7s %9s %12s %8s %6s\n", 'application', 'requests', 'failed', 'starts', 'hooked calls', 'matches',
       'mails');
$matched = 0;
foreach ($figures as $app => $f) {
    printf("%-11s %9d %7d %9d %12d %8d %6d\n", $app, $f['requests'], $f['failed'], $f['starts'], $f['checks'],
           count($f['matches']), $f['mails']);
    $matched += count($f['matches']);
    if ($f['processes'] === 0 && $f['requests'] > 0) {
        echo "  $app: no process wrote its stats event\n";
        $bad++;
    }
}
// Each distinct match once (rule, function, script, first parameter), with
// how often and the first request it came from.
foreach ($figures as $app => $f) {
    $seen = [];
    foreach ($f['matches'] as $e) {
        $params = $e['params'] ?? $e['param_lengths'] ?? [];
        $key = implode("\0", [$e['rule'], $e['function'], $e['script'], $params[0] ?? '']);
        if (isset($seen[$key])) {
            $seen[$key]['count']++;
            continue;
        }
        $seen[$key] = ['count' => 1, 'event' => $e, 'params' => $params];
    }
    foreach ($seen as ['count' => $count, 'event' => $e, 'params' => $params]) {
        printf("MATCH %s: rule %d (%s) %s() in %s, %dx, first %s %s %s\n  params %s\n", $app, $e['rule'], $e['info'],
               $e['function'], $e['script'], $count, $e['sapi'], $e['method'] ?: '-', $e['uri'] ?: '-',
               json_encode($params, JSON_UNESCAPED_SLASHES));
    }
}
exit($matched + $bad > 0 ? 1 : 0);
