<?php
/*
 * The library as PHP sees it without a rule database: the records' layout
 * through the derived declarations, the parameter slots, the counters, the
 * request buffers and the internal configuration.
 */

declare(strict_types=1);

require_once __DIR__ . '/support.php';

require_private_mounts();
$tavo = new Tavo();
$f = $tavo->ffi;

section('layout');
// Sizes of the records the caller allocates or reads; the library's own
// code is built from the same header, so a mismatch here means the derived
// declarations lost or changed something.
$sizes = [
    'check_result' => 40, 'counter_entry' => 16, 'typed_map' => 32, 'map_header' => 16,
    'map_iterator' => 16, 'rev_ordered_set' => 24, 'func_param_list' => 24,
    'func_param_node' => 40, 'tavo_timestamp' => 16, 'global_copy_args' => 16,
];
foreach ($sizes as $type => $size) {
    check_same($size, FFI::sizeof($f->type($type)), "sizeof($type)");
}
$declarations = file_get_contents(env_path('TAVO_FFI_HEADER'));
check(!str_contains($declarations, '#'), 'the derived declarations hold no directive');
check(str_contains($declarations, 'tavo_func_foreach'), 'the derived declarations hold the walk');
check(!str_contains($declarations, '__attribute__'), 'no attribute reaches FFI');
check_same(null, $f->tavo_get_global_data(), 'nothing loaded');
check_same('nothing', $tavo->databaseForm(), 'no database form');

section('parameter slots');
$f->tavo_free_func_params_new();
foreach (['ls -la', '', "a\0b"] as $v) {
    check_same(0, $f->tavo_add_func_param_new($v, strlen($v)), 'append');
}
check_same(3, $f->tavo_get_params_new_numb(), 'three slots in use');
check_same('PHPFP_A=ls -la', $f->tavo_get_params_new_raw(0), 'slot 0 raw text');
check_same('PHPFP_C=a', $f->tavo_get_params_new_raw(2), 'a value ends at its first NUL');
check_same(null, $f->tavo_get_params_new_raw(3), 'slot 3 unused');
check_same(['ls -la', '', 'a'], $tavo->recordedParams(), 'values read back in order');
for ($i = 3; $i < 10; $i++) {
    $f->tavo_add_func_param_new("v$i", 2);
}
check_same(-1, $f->tavo_add_func_param_new('eleven', 6), 'the eleventh value is refused');
$f->tavo_free_func_params_new();
$long = str_repeat('x', 5000);
$f->tavo_add_func_param_new($long, strlen($long));
$pos = $f->new('int');
$len = $f->new('int');
$text = $f->tavo_get_params_new(FFI::addr($pos), FFI::addr($len));
check_same(1024, strlen($text), 'a long value is cut to 1024 bytes');
check_same(1023, $len->cdata, 'and its recorded length is 1023');
check_same(16, $f->tavo_get_params_flags('e0@'), 'check flags from function information');

section('counters');
// Counting off: nothing recorded, iteration empty.
$f->tavo_counter_saver_set_active(1, 0);
check_same(0, $f->tavo_counter_saver_is_active(), 'off while one switch is 0');
check_same(1, $f->tavo_counter_saver_add_rule(7, 0), 'add while off succeeds');
check_same([], $tavo->counters(), 'nothing counted while off');
$tavo->settings(counters: true);
check_same(1, $f->tavo_counter_saver_is_active(), 'on');
$stamp = $f->new('uint64_t');
foreach ([7, 3, 7, 9] as $id) {
    $f->tavo_counter_saver_savetimer(FFI::addr($stamp));
    usleep(200);
    $f->tavo_counter_saver_add_rule($id, $stamp->cdata);
}
$table = $tavo->counters();
check_same([7, 3, 9], array_keys($table), 'ids in the order first counted');
check($table[7] >= 2 * 200000 && $table[7] < 5 * 1000000000, 'two counts of id 7 summed, in nanoseconds');
check($table[3] >= 200000 && $table[3] < $table[7] + 1000000000, 'id 3 counted once');
$entry = $f->tavo_counter_saver_index(1);
check_same(3, $entry->rule_id, 'counter_entry.rule_id read through the header layout');
check_same($table[3], $entry->total, 'counter_entry.total read through the header layout');
check_same(3, $f->tavo_counter_saver_get_items(), 'three items');
check_same(null, $f->tavo_counter_saver_index(3), 'no fourth item');
$tavo->resetCounters();
check_same([], $tavo->counters(), 'reset empties the table');
check_same(0, $f->tavo_counter_saver_global_counter_get(), 'script total reset');

section('request statistics and buffers');
$before = $f->tavo_packets_stats_get_rinit_cnt();
$f->tavo_packets_stats_rinit();
$f->tavo_packets_stats_new_sent();
$f->tavo_packets_stats_new_sent();
check_same($before + 1, $f->tavo_packets_stats_by_id(2), 'request starts');
check_same(2, $f->tavo_packets_stats_by_id(0), 'packets in this request');
$f->tavo_queue_buffer_init(8);
foreach (['a', 'b', 'c'] as $letter) {
    $f->tavo_queue_buffer_add($letter);
}
check_same('c|b|a|', $tavo->history(), 'history newest first');
$f->tavo_clear_prepared_buffer();
check_same(1, $f->tavo_add_prepared_buffer_req_data('REQUEST_URI=/index.php'), 'request data');
$f->tavo_fix_prepared_buffer();
check_same(1, $f->tavo_add_prepared_buffer_dyn_data('dynamic'), 'dynamic data');
check_same(2, $f->tavo_prepared_buffer_length(), 'two entries');
check_same('REQUEST_URI=/index.php', $f->tavo_prepared_buffer_get(0), 'entry read back');
$f->tavo_restore_buffer_for_dynamic();
check_same(1, $f->tavo_prepared_buffer_length(), 'back to the request part');
$tavo->setScript('/var/www/site/a.php(12) : eval()\'d code');
check_same('/var/www/site/a.php', $tavo->currentScript(), 'script name cut to its file path');

section('configuration');
$config = tempnam(sys_get_temp_dir(), 'tavo-config');
file_put_contents($config, "log_level = 3\n  mode=strict  \nbroken line\n");
$tavo->settings(configFile: $config);
check_same('3', $tavo->configValue('log_level'), 'value trimmed');
check_same('strict', $tavo->configValue('mode'), 'key and value trimmed');
check_same(null, $tavo->configValue('broken line'), 'a line without = is no entry');
$tavo->release();
check_same(null, $tavo->configValue('log_level'), 'released with the rest');
unlink($config);

done();
