<?php
/*
 * request_bench.php: the trivial request. run-bench runs it many times in
 * one php-cgi process (-T), without and with the extension, so that the
 * difference per run is what the extension adds to a request's start and
 * end.
 */
echo "";
