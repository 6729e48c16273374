<?php
/*
 * The example rule set in its rules dump form (the dump file restored under
 * the lock, and its prepared form mapped in place), compiled by the rule
 * compiler, installed in the fixed paths and driven through the client.
 */

declare(strict_types=1);

require_once __DIR__ . '/support.php';
require_once __DIR__ . '/example_expectations.php';

require_private_mounts();
$staging = build_example_rules();
install_whitelists($staging);
install_exclusion_list();

$tavo = new Tavo();
$f = $tavo->ffi;
$tavo->settings(exclusionList: true, malwareDir: "$staging/malware", counters: true);

foreach (['dump file' => false, 'prepared form' => true] as $form => $prepared) {
    uninstall_databases();
    install_rules_dump($staging, $prepared);

    section("$form: loading");
    check_same(0, $tavo->load(), 'tavo_make_global_copy loads');
    check_same('rules dump', $tavo->databaseForm(), 'the rules dump is active');
    check_same(20261220001, $tavo->signature(), 'the dump signature');

    section("$form: function walk");
    $functions = $tavo->functions();
    $hooked = array_filter($functions, static fn ($fn) => $fn['hooked'] === 1);
    $infos = array_map(static fn ($fn) => $fn['info'], $hooked);
    $expected = EXAMPLE_DUMP_FUNCTIONS;
    ksort($infos);
    ksort($expected);
    check_same($expected, $infos, 'hooked functions with their information');
    check(array_keys($hooked) === array_slice(array_keys($functions), 0, count($hooked)), 'hooked functions come first');
    $others = array_keys(array_filter($functions, static fn ($fn) => $fn['hooked'] === 0 && $fn['listed'] === 1 && $fn['info'] === null));
    sort($others);
    check_same(['assert', 'create_function', 'preg_replace', 'unserialize'], $others, 'further names: listed, not hooked');

    section("$form: listings");
    $out = run_php('print_listings.php');
    $expectedFunctions = '';
    foreach (EXAMPLE_DUMP_FUNCTIONS as $name => $info) {
        $expectedFunctions .= $info[0] . "\t" . $name . "\n";
    }
    [, $funcDict, $funcDictLetter, $groups] = preg_split('/^== \w+\n/m', $out . "\n");
    check_same(sorted_lines($expectedFunctions), sorted_lines($funcDict), 'tavo_print_func_dict: one line per letter');
    check_same(sorted_lines($expectedFunctions), sorted_lines($funcDictLetter), 'tavo_print_func_dict_letter');
    check_same("1\tshell\n3\tinclude\n5\teval\n", $groups, 'tavo_print_groups_dict: global groups in order');

    section("$form: whitelist");
    $tavo->setScript('/var/www/site/index.php');
    check_same(1, $f->tavo_is_file_white_listed(1003), 'the entry for every script applies');
    $tavo->setScript('/var/www/site/wp-admin/update.php');
    check_same(1, $f->tavo_is_file_white_listed(2011), "the script's own entry");

    $tavo->release();
    check_same('nothing', $tavo->databaseForm(), 'released');
}

done();

function sorted_lines(string $text): array
{
    $lines = explode("\n", rtrim($text, "\n"));
    sort($lines);
    return $lines;
}
