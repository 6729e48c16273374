<?php
/*
 * The example rule set in its pattern database form, compiled by the rule
 * compiler, installed in the fixed paths and driven through the client in
 * the module's calling order.
 */

declare(strict_types=1);

require_once __DIR__ . '/support.php';
require_once __DIR__ . '/example_expectations.php';

require_private_mounts();
$staging = build_example_rules();
install_pattern_database($staging);
install_whitelists($staging);
install_exclusion_list();

$tavo = new Tavo();
$f = $tavo->ffi;

section('loading');
$tavo->settings(exclusionList: true, malwareDir: "$staging/malware", counters: true);
check_same(0, $tavo->load(), 'tavo_make_global_copy loads');
check_same('pattern database', $tavo->databaseForm(), 'the pattern database is active');
check_same(20261220, $tavo->signature(), 'the database signature');
check($f->tavo_get_global_data() !== null, 'the stand-in root record exists');

section('function walk');
$functions = $tavo->functions();
check_same(array_keys(EXAMPLE_FUNCTIONS), array_keys($functions), 'every function, fopen first, in database order');
foreach (EXAMPLE_FUNCTIONS as $name => [$letter, $listed]) {
    $fn = $functions[$name] ?? null;
    check($fn !== null && $fn['hooked'] === 1 && $fn['entry'] && $fn['info'] === null,
          "$name: hooked, with an entry and no stored information");
    check_same($listed, $fn['listed'] ?? null, "$name: listed flag");
}

section('whitelist');
$tavo->setScript('/var/www/site/index.php');
check_same(1, $f->tavo_is_file_white_listed(1003), 'the entry for every script applies');
check_same(0, $f->tavo_is_file_white_listed(2001), 'a rule listed only for another script');
$tavo->setScript('/var/www/site/wp-admin/update.php');
check_same(1, $f->tavo_is_file_white_listed(2001), "the script's own entry");
check_same(1, $f->tavo_is_file_white_listed(1032), 'and the entry for every script');
$tavo->setScript('/var/www/site/tools/backup.php');
check_same(1, $f->tavo_is_file_white_listed(4242), '"all" whitelists every rule');

section('danger marks');
check_same(1, $f->tavo_precheck_params_for_inclusion_rinit('/var/www/site/uploads/shell.php'), 'marked file');
check_same(0, $f->tavo_precheck_params_for_inclusion_rinit('/var/www/site/uploads/photo.php'), 'unmarked file');

section('release and application whitelist');
$tavo->release();
check_same('nothing', $tavo->databaseForm(), 'released');
check_same([], $tavo->functions(), 'nothing to walk after release');
check_same(0, $tavo->load('shop'), 'reload with the application whitelist');
$tavo->setScript('/var/www/shop/admin/import.php');
check_same(1, $f->tavo_is_file_white_listed(2014), 'application entry');
$tavo->setScript('/var/www/site/index.php');
check_same(0, $f->tavo_is_file_white_listed(1003), 'the system whitelist is not read then');
$tavo->release();

section('missing database');
uninstall_databases();
check_same(2, $tavo->load(), 'no database installed: code 2');
check_same('nothing', $tavo->databaseForm(), 'nothing loaded');

done();
