<?php
// Server-side request: connects to any host and port the request names.
$s = @fsockopen($_GET['host'], (int)$_GET['port'], $errno, $errstr, 2.0);
echo $s === false ? "no connection\n" : "connected\n";
