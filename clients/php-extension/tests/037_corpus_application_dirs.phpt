--TEST--
Attack corpus, directories where applications write their own code: a path through an application's cache or upgrade directory with "..", data that only names such a directory, and a request to a script in the upgrade directory are stopped in both database forms; a plugin unpacked there and an installer's probe file are written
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
$dirs = function (string $d): void {
    @mkdir("$d/wp-content/cache", 0700, true);
    @mkdir("$d/wp-content/upgrade/plugin-1/plugin", 0700, true);
    @mkdir("$d/www/images", 0700, true);
};
$shell = '<?php $_GET[1]($_GET[2]);';
corpus_table('Application code directories', [
    ['web shell whose text names an application cache', "file_put_contents('{D}/www/s.php', '$shell // /wp-content/cache/');", true, '{D}/www/s.php'],
    ['web shell through an application cache and ..', "file_put_contents('{D}/wp-content/cache/../../www/s.php', '$shell');", true, '{D}/www/s.php'],
    ['script opened through an application cache and ..', "\$f = fopen('{D}/wp-content/cache/../../www/s.php', 'w'); fwrite(\$f, '$shell');", true, '{D}/www/s.php'],
    ['command shell through the upgrade directory and ..', "\$f = fopen('{D}/wp-content/upgrade/../../www/notes.txt', 'w'); fwrite(\$f, '<?php system(\$_GET[1]);');", true, '{D}/www/notes.txt~system'],
    ['command shell into an application cache by fwrite', "\$f = fopen('{D}/wp-content/cache/page.html', 'w'); fwrite(\$f, '<?php system(\$_GET[1]);');", true, '{D}/wp-content/cache/page.html~system'],
    ['request to a script in the upgrade directory', "touch('{M}');", true, null, [], 'wp-content/upgrade/plugin-1/plugin/s.php', ['', '']],
    // Benign use.
    ['plugin unpacked into the upgrade directory', "\$f = fopen('{D}/wp-content/upgrade/plugin-1/plugin/plugin.php', 'wb'); fwrite(\$f, '<?php if (isset(\$_POST[\"n\"])) update_option(\"n\", \$_POST[\"n\"]); function load() { return shell_exec(\"uptime\"); }'); fclose(\$f); touch('{M}');", false],
    ['installer probe of a directory running PHP', "file_put_contents('{D}/www/images/exectest.php', \"<?php echo 'exec';\"); touch('{M}');", false],
], $dirs);
?>
--EXPECT--
== Application code directories
pattern database  web shell whose text names an application cache  stopped
pattern database  web shell through an application cache and ..    stopped
pattern database  script opened through an application cache and .. stopped
pattern database  command shell through the upgrade directory and .. stopped
pattern database  command shell into an application cache by fwrite stopped
pattern database  request to a script in the upgrade directory     stopped
pattern database  plugin unpacked into the upgrade directory       ran
pattern database  installer probe of a directory running PHP       ran
rules dump        web shell whose text names an application cache  stopped
rules dump        web shell through an application cache and ..    stopped
rules dump        script opened through an application cache and .. stopped
rules dump        command shell through the upgrade directory and .. stopped
rules dump        command shell into an application cache by fwrite stopped
rules dump        request to a script in the upgrade directory     stopped
rules dump        plugin unpacked into the upgrade directory       ran
rules dump        installer probe of a directory running PHP       ran
