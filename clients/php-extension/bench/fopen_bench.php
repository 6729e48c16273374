<?php
/*
 * fopen_bench.php [CALLS]: opens a small file read-only CALLS times
 * (default 100000) and prints the nanoseconds per fopen+fclose pair. With
 * the extension loaded fopen is a hooked function checked by the library;
 * without it this is the bare PHP figure. run-bench runs both in turn.
 */
$calls = (int)($argv[1] ?? 100000);
$file = sys_get_temp_dir() . '/tavo-bench-small.txt';
file_put_contents($file, "small file\n");
for ($i = 0; $i < 1000; $i++) fclose(fopen($file, 'r'));   // warm-up
$start = hrtime(true);
for ($i = 0; $i < $calls; $i++) {
    fclose(fopen($file, 'r'));
}
$ns = hrtime(true) - $start;
printf("%.1f\n", $ns / $calls);
