--TEST--
A script in an upload directory sending mail: SMTP through fsockopen and mail() are caught
--DESCRIPTION--
The module reports the script as /var/www/site/uploads/shell.php (a web
shell in an upload directory, carrying a danger mark) and asks for rule
group 2 besides the global groups.
--EXTENSIONS--
tavo
--INI--
tavo.script_override=/var/www/site/uploads/shell.php
tavo.group=2
tavo.request_start_log_only=1
tavo.malware_dir=/usr/share/tavo-php-opts/malware
tavo.test_functions=1
error_log={TMP}/tavo-006.log
tavo.event_log={TMP}/tavo-006.events
--FILE--
<?php
require __DIR__ . '/log.inc';
var_dump(fsockopen('mx.example.net', 25, $errno, $errstr, 1.0));
var_dump(mail('victim@example.org', 'Hello', 'Buy now', ['From' => 'a@example.com', 'Bcc' => 'list@example.org']));
var_dump(tavo_status()['params']);
var_dump(tavo_status()['request_start_rule']);
tavo_show_log();
?>
--CLEAN--
<?php @unlink(sys_get_temp_dir() . '/tavo-006.log'); @unlink(sys_get_temp_dir() . '/tavo-006.events'); ?>
--EXPECTF--
Warning: fsockopen(): blocked by rule 4012 (SMTP connection from an upload directory) in %s on line %d
bool(false)

Warning: mail(): blocked by rule 4001 (mail header injection) in %s on line %d
bool(false)
array(4) {
  [0]=>
  string(18) "victim@example.org"
  [1]=>
  string(5) "Hello"
  [2]=>
  string(7) "Buy now"
  [3]=>
  string(44) "From: a@example.com
Bcc: list@example.org
"
}
int(6001)
tavo: log_only request() in /var/www/site/uploads/shell.php: rule 6001 (request to a script in an upload directory)
tavo: danger_mark request() in /var/www/site/uploads/shell.php: rule 0 (the script carries a danger mark)
tavo: block fsockopen() in /var/www/site/uploads/shell.php: rule 4012 (SMTP connection from an upload directory)
tavo: block mail() in /var/www/site/uploads/shell.php: rule 4001 (mail header injection)
