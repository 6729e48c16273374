<?php
// A command that a rule set update starts to block: shows in which worker
// this request ran and whether the command ran there.
$out = @exec('echo tavo-e2e-canary');
echo $out === 'tavo-e2e-canary' ? 'ran' : 'blocked', ' ', getmypid(), "\n";
