<?php
// Command injection: the directory goes into the command line unquoted.
exec('ls ' . ($_GET['dir'] ?? '.'), $lines, $status);
echo $status === 0 ? 'listed ' . count($lines) . " entries\n" : "no listing\n";
