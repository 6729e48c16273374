<?php
/*
 * include_bench.php [INCLUDES]: includes a small file INCLUDES times
 * (default 20000) and prints the nanoseconds per include. With the
 * extension loaded every include is checked by the library before it is
 * compiled (or served by the opcode cache); without it this is the bare PHP
 * figure. run-bench runs both in turn, with and without the opcode cache.
 */
$includes = (int)($argv[1] ?? 20000);
$file = sys_get_temp_dir() . '/tavo-bench-small.inc';
file_put_contents($file, "<?php return 1;\n");
for ($i = 0; $i < 500; $i++) include $file;   // warm-up
$start = hrtime(true);
for ($i = 0; $i < $includes; $i++) {
    include $file;
}
$ns = hrtime(true) - $start;
printf("%.1f\n", $ns / $includes);
