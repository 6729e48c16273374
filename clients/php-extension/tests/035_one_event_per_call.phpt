--TEST--
A call judged in several records (a value longer than a slot, the entries of an archive) is one operation: in log-only mode it runs and is one event, however many records a rule matches; blocked, it is one event too
--SKIPIF--
<?php if (!getenv('TAVO_RULEC') || !getenv('TAVO_DEFAULT_RULES')) echo 'skip the rule compiler and the default rule set are not named';
--EXTENSIONS--
tavo
--INI--
tavo.enabled=0
--FILE--
<?php
require __DIR__ . '/corpus.inc';
corpus_enter();
$d = tavo_workdir('one-event');
$shell = '<?php system($_GET[1]); ?>';
$zip = ['extension' => PHP_EXTENSION_DIR . '/zip.so'];
$cases = [
    // The web shell sits in every piece of the 20 KB field.
    'fputcsv of a long field' => ["\$f = fopen('$d/uploads/a.csv', 'w'); fputcsv(\$f, [str_repeat('$shell ', 800)]); echo filesize('$d/uploads/a.csv') > 20000 ? 'written' : 'not written';", []],
    'zip with three scripts extracted' => ["\$z = new ZipArchive(); \$z->open('$d/a.zip', ZipArchive::CREATE); foreach (['a', 'b', 'c'] as \$n) \$z->addFromString(\"\$n.php\", 'x'); \$z->close(); \$z->open('$d/a.zip'); \$z->extractTo('$d/www'); echo is_file('$d/www/c.php') ? 'written' : 'not written';", $zip],
];
foreach (TAVO_FORMS as $form => $ini) {
    foreach ($cases as $name => [$code, $extra]) {
        foreach (['log-only' => ['tavo.log_only' => '1'], 'block' => []] as $mode => $settings) {
            @unlink("$d/php.log.events");
            [$rc, $out] = tavo_cli("$d/www/index.php", "<?php\n$code\n", $ini + $extra + $settings + ['display_errors' => '0'], "$d/php.log");
            $events = array_filter(file("$d/php.log.events") ?: [], fn($l) => preg_match('/"event":"(log_only|block)"/', $l));
            printf("%-17s %-34s %-9s %-12s %d event(s)\n", $form, $name, $mode, trim($out) ?: '-', count($events));
            corpus_clean($d);
        }
    }
}
tavo_rmtree($d);
?>
--EXPECT--
pattern database  fputcsv of a long field            log-only  written      1 event(s)
pattern database  fputcsv of a long field            block     not written  1 event(s)
pattern database  zip with three scripts extracted   log-only  written      1 event(s)
pattern database  zip with three scripts extracted   block     not written  1 event(s)
rules dump        fputcsv of a long field            log-only  written      1 event(s)
rules dump        fputcsv of a long field            block     not written  1 event(s)
rules dump        zip with three scripts extracted   log-only  written      1 event(s)
rules dump        zip with three scripts extracted   block     not written  1 event(s)
