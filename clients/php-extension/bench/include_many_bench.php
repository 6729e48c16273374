<?php
/*
 * include_many_bench.php: includes the 200 small files run-bench wrote to
 * TAVO_BENCH_INCLUDES (a directory; files 0.php to 199.php), each once,
 * as an application's request includes its classes. run-bench runs it many
 * times in one php-cgi process (-T) with the opcode cache on, so that from
 * the second run on every include is of an already compiled file; the
 * request_bench.php runs of the same process kind are subtracted, which
 * leaves the includes.
 */
$dir = getenv('TAVO_BENCH_INCLUDES');
for ($i = 0; $i < 200; $i++) {
    include "$dir/$i.php";
}
