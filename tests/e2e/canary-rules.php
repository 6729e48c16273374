<?php
// canary-rules.php SOURCE OUT: writes the rule source SOURCE with one rule
// added to the pattern database, 7001, which blocks exec of a command that
// names "tavo-e2e-canary" (canary.php runs it). Installing OUT is the
// update the tests make while the servers are under load.
[, $in, $out] = $argv;
$rules = json_decode(file_get_contents($in), true, 512, JSON_THROW_ON_ERROR);
$pd = &$rules['pattern_database'];
$pd['conditions'][] = ['name' => 'e2e_canary', 'on' => 'value', 'regex' => 'tavo-e2e-canary'];
foreach ($pd['functions'] as &$function) {
    if ($function['name'] === 'exec') {
        $function['rules'][] = ['id' => 7001, 'level' => 1, 'group' => 1, 'info' => 'canary command', 'when' => ['e2e_canary']];
    }
}
file_put_contents($out, json_encode($rules, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES | JSON_THROW_ON_ERROR));
