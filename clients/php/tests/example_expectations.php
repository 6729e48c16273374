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
    'pcntl_exec' => ['x', 0],
    'putenv' => ['n', 0],
    'error_log' => ['l', 0],
    'mb_send_mail' => ['b', 0],
    'copy' => ['c', 0],
    'rename' => ['a', 0],
    'link' => ['j', 0],
    'symlink' => ['y', 0],
    'tempnam' => ['t', 0],
    'gzopen' => ['g', 0],
    'FFI::cdef' => ['d', 0],
    'FFI::load' => ['z', 0],
    'SplFileObject::__construct' => ['0', 0],
];

/** Hooked functions of the rules dump: name => 3-byte function information
 * (letter, passed-through byte, '0' + check flags). */
const EXAMPLE_DUMP_FUNCTIONS = [
    'exec' => 'ed6', 'system' => 'sd6', 'shell_exec' => 'hd6', 'passthru' => 'pd6',
    'popen' => 'od6', 'proc_open' => 'qd6', 'fopen' => 'fd0', 'file_put_contents' => 'wd0',
    'move_uploaded_file' => 'ud0', 'include' => 'id0', 'require' => 'rd0', 'mail' => 'md2',
    'fsockopen' => 'kd2', 'eval' => 'vd4', 'pcntl_exec' => 'xd0', 'putenv' => 'nd0',
    'error_log' => 'ld0', 'copy' => 'cd0', 'rename' => 'ad0', 'link' => 'jd0', 'symlink' => 'yd0',
    'tempnam' => 'td0', 'gzopen' => 'gd0', 'FFI::cdef' => 'dd0', 'FFI::load' => 'zd0',
    'SplFileObject::__construct' => '0d0', 'mb_send_mail' => 'bd2',
];
