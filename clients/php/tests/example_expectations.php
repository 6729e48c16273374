<?php
/*
 * What the tests expect of the example rule set (examples/rules/rules.json).
 */

declare(strict_types=1);

/** Functions of the pattern database in walk order (fopen first, as the
 * database's fopen entry): name => [letter, listed flag]. */
const EXAMPLE_FUNCTIONS = [
    'fopen' => ['f', 0],
    'exec' => ['e', 1],
    'system' => ['s', 1],
    'shell_exec' => ['h', 1],
    'passthru' => ['p', 1],
    'popen' => ['o', 0],
    'proc_open' => ['q', 0],
    'file_put_contents' => ['w', 0],
    'move_uploaded_file' => ['u', 0],
    'include' => ['i', 0],
    'require' => ['r', 0],
    'mail' => ['m', 0],
    'fsockopen' => ['k', 0],
    'eval' => ['v', 1],
];

/** Hooked functions of the rules dump: name => 3-byte function information
 * (letter, passed-through byte, '0' + check flags). */
const EXAMPLE_DUMP_FUNCTIONS = [
    'exec' => 'ed6', 'system' => 'sd6', 'shell_exec' => 'hd6', 'passthru' => 'pd6',
    'popen' => 'od6', 'proc_open' => 'qd6', 'fopen' => 'fd0', 'file_put_contents' => 'wd0',
    'move_uploaded_file' => 'ud0', 'include' => 'id0', 'require' => 'rd0', 'mail' => 'md2',
    'fsockopen' => 'kd2', 'eval' => 'vd4',
];
